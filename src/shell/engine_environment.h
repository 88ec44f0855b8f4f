#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace shell {

// `current` (a GLIBC_TUNABLES value, empty when unset) with `tunable` ("name=value") added,
// unless it already names that tunable: a value the user set is theirs to keep.
std::string with_tunable(std::string_view current, std::string_view tunable);

// Sets what the web engine's processes start with. They take this process's environment, so
// this runs before the web context exists; values already set are kept.
void prepare_engine_environment();

// A context for starting other programs (a link's handler, say) with the environment as it was
// before prepare_engine_environment: what it set is for the engine, not for them. The caller
// unrefs it.
GAppLaunchContext* launch_context();

}  // namespace shell
