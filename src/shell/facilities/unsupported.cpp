// The answer of a shell operation that this program does not offer (the page may ask for any).

#include <fmt/format.h>

#include "shell/facility.h"

namespace shell {

std::string unsupported_operation(std::string_view facility, std::string_view operation) {
    return fmt::format("plugin:{}|{} is not available in this program", facility, operation);
}

}  // namespace shell
