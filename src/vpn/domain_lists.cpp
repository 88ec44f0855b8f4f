/*
 * Turns three compiled-in texts into name lists; each list is split once, on its first use, into
 * trimmed non-empty lines and then returned by reference for the rest of the program.
 */
#include "vpn/domain_lists.h"

#include <string_view>

#include "vpn/domain_lists_data.inc"

namespace vpn {
namespace {

// One name per line; blank lines and surrounding blanks are not names.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A text without a final line feed still yields its last line: npos makes the line the
        // whole remainder and empties the text. Only spaces and a trailing carriage return are
        // trimmed.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (!line.empty()) names.emplace_back(line);
    }
    return names;
}

}  // namespace

const std::vector<std::string>& ip_check_domain_list() {
    // Built on the first call; later calls share it.
    static const std::vector<std::string> names = split_lines(k_ip_check_domains_text);
    return names;
}

const std::vector<std::string>& ru_top_level_labels() {
    static const std::vector<std::string> names = split_lines(k_ru_top_level_labels_text);
    return names;
}

const std::vector<std::string>& ru_service_domains() {
    static const std::vector<std::string> names = split_lines(k_ru_service_domains_text);
    return names;
}

}  // namespace vpn
