#pragma once
// Which shell facility operations the page of a window may call, and how "plugin:" names are
// read. Pure data and functions; see grants.cpp for the table and the names the front end uses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Grant {
    std::string_view window;
    std::string_view facility;
    std::string_view operation;
};

// Every grant of the program, in table order.
const std::vector<Grant>& grant_table();

bool is_granted(std::string_view window, std::string_view facility, std::string_view operation);

struct PluginName {
    std::string_view facility;
    std::string_view operation;
};

// "plugin:<facility>|<operation>" with both parts non-empty; nullopt for anything else.
std::optional<PluginName> parse_plugin_name(std::string_view command);

// The answer to a call the grant table does not admit.
std::string refusal_text(std::string_view command, std::string_view window);

}  // namespace shell
