#include "platform/environment.h"

#include <string_view>

extern char** environ;

namespace platform {
namespace {

struct Copy {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
};

Copy take_copy() {
    Copy copy;
    for (char** entry = environ; entry && *entry; ++entry) copy.entries.emplace_back(*entry);
    for (auto& entry : copy.entries) copy.pointers.push_back(entry.data());
    copy.pointers.push_back(nullptr);
    return copy;
}

const Copy& the_copy() {
    static const Copy copy = take_copy();
    return copy;
}

// Taken as the process starts, ahead of the other initialisers and of main.
[[gnu::constructor(101)]] void take_copy_at_start() { (void)the_copy(); }

}  // namespace

char* const* start_environment() { return the_copy().pointers.data(); }

std::vector<std::pair<std::string, std::string>> start_environment_entries() {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view entry : the_copy().entries) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        out.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return out;
}

}  // namespace platform
