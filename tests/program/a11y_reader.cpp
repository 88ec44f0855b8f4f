// Reads a program's window the way assistive technology does, through the accessibility bus, for
// whole-program tests of a build without automation:
//   program_a11y_reader text      prints the text of every element on screen, one per line
//   program_a11y_reader press T   activates the first element on screen named T that has an
//                                 action: a button, a link, a switch (exit 1: none)
// Only elements that are showing are printed, so what it prints is what the window shows; a press
// may reach an element further down, which it first scrolls into view, as a user would.

#include <atspi/atspi.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

bool showing(AtspiAccessible* node) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    return shown;
}

std::string owned(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Every element below `node` (only the showing ones, if asked), depth first; the visitor
// returns true to stop.
bool walk(AtspiAccessible* node, int depth, bool only_showing,
          const std::function<bool(AtspiAccessible*)>& visit) {
    if (depth > 200) return false;
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child) continue;
        // Containers of the toolkit may say they are not showing while what they hold is.
        const bool stop = ((!only_showing || showing(child)) && visit(child)) ||
                          walk(child, depth + 1, only_showing, visit);
        g_object_unref(child);
        if (stop) return true;
    }
    return false;
}

}  // namespace

// Built with the sanitizers of a sanitizer build like every test tool: the accessibility library
// keeps a few strings of the elements it was asked about until the process ends, which the leak
// check would count as this tool's failure.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "text") != 0 && std::strcmp(argv[1], "press") != 0) ||
        (std::strcmp(argv[1], "press") == 0 && argc < 3)) {
        std::fprintf(stderr, "usage: program_a11y_reader text | press <button name>\n");
        return 2;
    }
    if (atspi_init() < 0) return 3;
    const bool press = std::strcmp(argv[1], "press") == 0;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    bool found = false;
    walk(desktop, 0, !press, [&](AtspiAccessible* node) {
        if (press) {
            if (owned(atspi_accessible_get_name(node, nullptr)) != argv[2]) return false;
            if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
                atspi_component_scroll_to(component, ATSPI_SCROLL_ANYWHERE, nullptr);
                g_object_unref(component);
            }
            AtspiAction* action = atspi_accessible_get_action_iface(node);
            found = action && atspi_action_get_n_actions(action, nullptr) > 0 &&
                    atspi_action_do_action(action, 0, nullptr);
            if (action) g_object_unref(action);
            return found;
        }
        std::string line = owned(atspi_accessible_get_name(node, nullptr));
        if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
            const std::string own = owned(atspi_text_get_text(text, 0, -1, nullptr));
            g_object_unref(text);
            // Embedded children show as U+FFFC; their own text comes on their own lines.
            std::string plain;
            for (std::size_t i = 0; i < own.size(); ++i) {
                if (own.compare(i, 3, "\xEF\xBF\xBC") == 0) {
                    i += 2;
                    continue;
                }
                plain += own[i];
            }
            if (!plain.empty() && plain != line) line += (line.empty() ? "" : "\n") + plain;
        }
        if (!line.empty()) std::printf("%s\n", line.c_str());
        return false;
    });
    g_object_unref(desktop);
    return press && !found ? 1 : 0;
}
