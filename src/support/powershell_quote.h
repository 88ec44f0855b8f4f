#pragma once
// Quoting for PowerShell's single-quoted literals, shared by the Windows build's scripts (the
// engine's clean-up, the updater's hand-over), which stay pure, tested texts on every build.

#include <string>
#include <string_view>

namespace support {

// Doubles every apostrophe (U+0027) so the text can stand between single quotes.
std::string ps_quote(std::string_view text);

}  // namespace support
