// The grants of window `main`.
//
// For the front end (ui/src/shell/), the window operations of the title bar are, through
// window.__VELMORIAN__.invoke(name, args) (args may name another window as {label: "..."};
// without it the calling window is meant):
//   "plugin:window|minimize"          -> null
//   "plugin:window|toggle_maximize"   -> null
//   "plugin:window|close"             -> null (a close request: window `main` hides)
//   "plugin:window|is_maximized"      -> boolean
//   "plugin:window|start_dragging"    -> null; call it from a primary-button "mousedown"
//                                        handler, while the button is still held
// and the event listen("window://resized", handler) delivers {width, height, maximized}
// (logical pixels) whenever the window's size or maximized state changes.
// Other implemented window operations: maximize, unmaximize, unminimize, show, hide,
// set_focus, is_minimized, is_visible, is_focused, is_decorated, is_resizable, inner_size,
// outer_size, scale_factor, title. "plugin:app|version", "plugin:app|identifier",
// "plugin:os|platform" (and the other os operations) and "plugin:opener|open" {url} also work.
// "plugin:secret|get|set|delete" reach protected storage (see facilities/secret.cpp); those
// three grants come on top of the 145 of the table.
// A call outside this table is refused; the logging facility has no grant.

#include "shell/grants.h"

#include <fmt/format.h>

#include <algorithm>

namespace shell {
namespace {

struct FacilityGrants {
    std::string_view facility;
    std::vector<std::string_view> operations;
};

// The operations granted to window `main`, by facility (145 in all, and protected storage's 3).
const std::vector<FacilityGrants>& main_window_grants() {
    static const std::vector<FacilityGrants> grants = {
        {"app",
         {"bundle_type", "identifier", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"autostart", {"disable", "enable", "is_enabled"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "request_permission",
          "show"}},
        {"os", {"exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"opener", {"open"}},
        {"secret", {"delete", "get", "set"}},
        {"store",
         {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
          "reload", "reset", "save", "set", "values"}},
        {"tray",
         {"get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "theme",
          "title",
          "close",
          "hide",
          "maximize",
          "minimize",
          "set_focus",
          "show",
          "start_dragging",
          "toggle_maximize",
          "unmaximize",
          "unminimize"}},
    };
    return grants;
}

}  // namespace

const std::vector<Grant>& grant_table() {
    static const std::vector<Grant> table = [] {
        std::vector<Grant> out;
        for (const auto& f : main_window_grants())
            for (auto op : f.operations) out.push_back({"main", f.facility, op});
        return out;
    }();
    return table;
}

bool is_granted(std::string_view window, std::string_view facility, std::string_view operation) {
    const auto& table = grant_table();
    return std::any_of(table.begin(), table.end(), [&](const Grant& g) {
        return g.window == window && g.facility == facility && g.operation == operation;
    });
}

std::optional<PluginName> parse_plugin_name(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) return std::nullopt;
    const auto rest = command.substr(prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
    const auto operation = rest.substr(bar + 1);
    if (operation.find('|') != std::string_view::npos) return std::nullopt;
    return PluginName{rest.substr(0, bar), operation};
}

std::string refusal_text(std::string_view command, std::string_view window) {
    return fmt::format("{} is not allowed for window {}", command, window);
}

}  // namespace shell
