#include "shell/engine_environment.h"

#include <glib.h>

#include <cstring>
#include <string>

#include "platform/environment.h"

namespace shell {
namespace {

// The page's painter allocates and frees buffers of up to a window's size on every frame it
// paints, from the C library's heap. Left to itself the C library raises its mmap threshold to
// the largest such buffer freed and lets the heap keep up to twice that unused at its top, so
// the web process's heap size depended on the run. Fixed values stop that: blocks up to 4 MiB (a
// default window's buffers, reused from frame to frame) come from the heap, whose free top goes
// back to the system beyond 128 KiB; larger ones get mappings of their own. (Smaller thresholds
// keep the heap smaller, but each frame of an animation then faults in fresh pages.)
constexpr std::string_view kMallocTunables[] = {
    "glibc.malloc.mmap_threshold=4194304",
    "glibc.malloc.trim_threshold=131072",
};

// Sets `name` for the engine, unless it is set already and `replace` is false.
void set_for_engine(const char* name, const std::string& value, bool replace) {
    if (g_getenv(name) && !replace) return;
    g_setenv(name, value.c_str(), TRUE);
}

}  // namespace

std::string with_tunable(std::string_view current, std::string_view tunable) {
    const std::string_view name = tunable.substr(0, tunable.find('='));
    for (std::string_view rest = current; !rest.empty();) {
        const auto end = rest.find(':');
        const std::string_view entry = rest.substr(0, end);
        if (entry.substr(0, entry.find('=')) == name) return std::string(current);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    std::string out(current);
    if (!out.empty()) out += ':';
    out += tunable;
    return out;
}

void prepare_engine_environment(WebKitHardwareAccelerationPolicy policy) {
    // No JSC_useJIT: the page's script engine keeps its just-in-time compilers, the engine's
    // default (a JSC_useJIT the user set still reaches it). Without them the compilers' few
    // megabytes of the web process were saved, but the long server lists missed their marks (the
    // list benchmark prints both). Measured on 2.50.6.
    // GDK_GL=disable, only with the plain painter: opening the display, the toolkit starts the
    // software GL rasteriser to pick GL-capable visuals, a GL context and a rasteriser thread per
    // core that only accelerated compositing would use. Measured on 2.50.6 with GTK 3.24. Drop it
    // when the toolkit stops starting GL on its own (GTK 4 does not). The engine still loads GL for
    // its own display; that it needs.
    if (policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
        set_for_engine("GDK_GL", "disable", false);
    // GLIBC_TUNABLES (kMallocTunables above): the painter's frame buffers come from the C
    // library's heap. Measured on 2.50.6 with glibc 2.36. Drop it when the benchmark no longer
    // shows the web process's heap swinging with the window's size. Tunables the user set keep
    // their values.
    const char* set = g_getenv("GLIBC_TUNABLES");
    std::string tunables = set ? set : "";
    for (auto tunable : kMallocTunables) tunables = with_tunable(tunables, tunable);
    set_for_engine("GLIBC_TUNABLES", tunables, true);
}

void configure_web_context(WebKitWebContext* context) {
    // The smallest caches: one page from memory, no browsing history, which the engine's
    // document-viewer model serves. Measured on 2.50.6. Drop it if the page ever loads from the
    // network.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void configure_view(WebKitSettings* settings, WebKitHardwareAccelerationPolicy policy) {
    // The compositing choice (shell/acceleration.h says why): accelerated with a GPU, the plain
    // painter without one. Measured on 2.50.6. Drop it when the engine makes the same choice
    // itself.
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
}

GAppLaunchContext* launch_context() {
    GAppLaunchContext* context = g_app_launch_context_new();
    // Exactly the environment the user started us with: what was set since goes, what was
    // changed goes back.
    gchar** now = g_app_launch_context_get_environment(context);
    for (gchar** entry = now; entry && *entry; ++entry) {
        const std::string name(*entry, std::strcspn(*entry, "="));
        g_app_launch_context_unsetenv(context, name.c_str());
    }
    g_strfreev(now);
    for (const auto& [name, value] : platform::start_environment_entries())
        g_app_launch_context_setenv(context, name.c_str(), value.c_str());
    return context;
}

}  // namespace shell
