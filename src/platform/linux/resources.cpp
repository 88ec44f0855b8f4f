/*
 * Raises this process's soft open-file limit to its hard limit, once.
 */
#include "platform/resources.h"

#include <sys/resource.h>

#include <mutex>

namespace platform {

void raise_open_file_limit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        // A failed query, or a soft limit already at the hard one, leaves the limit as it is.
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    });
}

}  // namespace platform
