#include "shell/engine_environment.h"

#include <glib.h>

namespace shell {
namespace {

// The page's painter allocates and frees buffers of up to a window's size on every paint. After
// the first such free the C library raises its mmap threshold to that size, so later ones come
// from the heap, and the heap stays at its peak (8-30 MB in the web process) because smaller
// blocks allocated beside them pin its top. A fixed threshold keeps every block of 128 KiB or
// more in a mapping of its own that goes back to the system when freed.
constexpr std::string_view kMmapThreshold = "glibc.malloc.mmap_threshold=131072";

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

void prepare_engine_environment() {
    // The page's script engine runs without its just-in-time compilers: the page's code runs a
    // few times a second at most, which the interpreter serves, and the compilers' code and data
    // cost the web process 5-7 MB. (JSC_useJIT=1 while profiling, say, is kept.)
    g_setenv("JSC_useJIT", "0", FALSE);
    // The engine's memory monitor in this process reads the system's memory figures every few
    // seconds to tell the page when the machine runs short, also while the window waits hidden
    // in the tray: most of what the program costs then. The page holds little the engine could
    // give back; the web process still watches its own size. (=0 keeps the monitor.)
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    const char* tunables = g_getenv("GLIBC_TUNABLES");
    g_setenv("GLIBC_TUNABLES", with_tunable(tunables ? tunables : "", kMmapThreshold).c_str(),
             TRUE);
}

}  // namespace shell
