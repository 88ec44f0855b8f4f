#pragma once
// The environment a process was started with, as the kernel keeps it (/proc/<pid>/environ), and
// the NAME=value lines a program like env(1) prints, both as sorted sets to compare.

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace probe {

inline std::set<std::string> split(const std::string& text, char separator) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string entry; std::getline(in, entry, separator);)
        if (!entry.empty()) out.insert(entry);
    return out;
}

inline std::set<std::string> start_environment_of(const std::string& pid = "self") {
    std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
    return split(std::string(std::istreambuf_iterator<char>(in), {}), '\0');
}

// Without `name`'s entry (the shell sets PWD to its working folder whatever it was given).
inline std::set<std::string> without(std::set<std::string> entries, const std::string& name) {
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(name + "="); });
    return entries;
}

}  // namespace probe
