#include "shell/engine_environment.h"

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "engine_allocator/engine_allocator.h"

namespace shell {
namespace {

// The page's painter allocates and frees buffers of up to a window's size on every frame it
// paints. Left to itself the C library raises its mmap threshold to the largest such buffer
// freed and lets the heap keep up to twice that unused at its top, so the web process's heap
// stayed at 8.7 or 31 MB from run to run. Fixed values stop that: blocks up to 4 MiB (a default
// window's buffers, reused from frame to frame) come from the heap, whose free top goes back to
// the system beyond 128 KiB; larger ones get mappings of their own. (With every block of 128 KiB
// or more in a mapping of its own the heap stays at 2.5 MB, but each frame of an animation then
// faults in fresh pages: three times the web process's CPU while the settings page animates.)
constexpr std::string_view kMallocTunables[] = {
    "glibc.malloc.mmap_threshold=4194304",
    "glibc.malloc.trim_threshold=131072",
};

// What prepare_engine_environment changed, and the value each had before (none: unset).
struct Change {
    std::string name;
    std::optional<std::string> before;
};
std::vector<Change>& changes() {
    static std::vector<Change> all;
    return all;
}

// Sets `name` for the engine, unless it is set already and `replace` is false.
void set_for_engine(const char* name, const std::string& value, bool replace) {
    const char* before = g_getenv(name);
    if (before && (!replace || value == before)) return;
    changes().push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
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
    // The page's script engine keeps its just-in-time compilers (the engine's default; a
    // JSC_useJIT from the environment still reaches it). Without them the compilers' 5-7 MB of
    // the web process were saved, but the long server lists missed their marks by more: at 5000
    // servers (WebKitGTK 2.50, software painting, 8 cores at load 15-31, two rounds of three
    // alternated runs), opening every group took 134-246 and 120-179 ms of script and layout
    // without them, 79-91 and 108-117 ms with them; a search keystroke with every group open
    // 20-41 and 23-30 ms without, 16-23 and 14-22 ms with.
    // The engine's memory monitor in this process reads the system's memory figures every few
    // seconds to tell the page when the machine runs short, also while the window waits hidden
    // in the tray: most of what the program costs then. The page holds little the engine could
    // give back; the web process still watches its own size. (=0 keeps the monitor.)
    set_for_engine("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", false);
    // The engine's processes allocate from the C library's heap (with the tunables below)
    // rather than the engine's own allocator; this process has done so from its start
    // (engine_allocator/engine_allocator.c). The engine's allocator hands its free pages back
    // and takes them again many times a second, from a thread of its own and from the
    // allocating thread, each time with a call that makes every core running the process flush
    // its address cache: a tenth of the page thread's time while the first screen is built, and
    // a thread waking every few milliseconds while anything on the screen changes. The page is
    // our own and small; the C library's heap serves it as well.
    static bool start_noted = false;
    if (velmorian_allocator_chosen() && !start_noted) {
        // Set at the start, where the user had not set it: unset again for other programs.
        start_noted = true;
        changes().push_back({"Malloc", std::nullopt});
    }
    set_for_engine("Malloc", "1", false);
    // Opening the display, the toolkit starts the software GL rasteriser to pick GL-capable
    // visuals: a GL context and a rasteriser thread per core, which only accelerated compositing
    // would use. With the plain painter nothing here draws with GL. (The engine still loads GL
    // for its own display; that it needs.)
    if (policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
        set_for_engine("GDK_GL", "disable", false);
    const char* set = g_getenv("GLIBC_TUNABLES");
    std::string tunables = set ? set : "";
    for (auto tunable : kMallocTunables) tunables = with_tunable(tunables, tunable);
    set_for_engine("GLIBC_TUNABLES", tunables, true);
}

GAppLaunchContext* launch_context() {
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& change : changes()) {
        if (change.before)
            g_app_launch_context_setenv(context, change.name.c_str(), change.before->c_str());
        else
            g_app_launch_context_unsetenv(context, change.name.c_str());
    }
    return context;
}

}  // namespace shell
