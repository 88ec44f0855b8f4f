#pragma once
// Process resource limits.

namespace platform {

// Raises the soft limit of open descriptors to the hard limit, once per process. Probing
// hundreds of servers at once holds two sockets per server, more than the usual soft limit
// of 1024 allows.
void raise_open_file_limit();

}  // namespace platform
