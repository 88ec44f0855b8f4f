#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace shell {

// `current` (a GLIBC_TUNABLES value, empty when unset) with `tunable` ("name=value") added,
// unless it already names that tunable: a value the user set is theirs to keep.
std::string with_tunable(std::string_view current, std::string_view tunable);

// Sets what the web engine's processes, and this process's toolkit, start with: the engine's
// processes take this process's environment, and the toolkit reads its switches when it opens
// the display, so this runs before that; values already set are kept. `policy` is the
// compositing choice the web views will get (shell/acceleration.h).
void prepare_engine_environment(WebKitHardwareAccelerationPolicy policy);

// The engine's settings for the web context every view shares, made before the first view.
void configure_web_context(WebKitWebContext* context);

// The engine's settings for one view; `policy` as for prepare_engine_environment.
void configure_view(WebKitSettings* settings, WebKitHardwareAccelerationPolicy policy);

// A context for starting other programs (a link's handler, say) with exactly the environment the
// user started us with (platform/environment.h): what prepare_engine_environment set is for the
// engine, not for them. The caller unrefs it.
GAppLaunchContext* launch_context();

}  // namespace shell
