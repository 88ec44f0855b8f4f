#pragma once
// Whole-document comparisons against JSON files under tests/vpn/data/. Run a suite with
// VELMORIAN_UPDATE_GOLDEN=1 to (re)write the files from the current output; review the diff
// before committing it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace vpn_test {

inline std::filesystem::path data_path(const std::string& relative) {
    return std::filesystem::path(VELMORIAN_SOURCE_DIR) / "tests" / "vpn" / "data" / relative;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline nlohmann::json read_json(const std::string& relative) {
    return nlohmann::json::parse(read_text(data_path(relative)));
}

// Compares the whole document with the golden file; on a difference prints the JSON patch
// that turns the expected document into the actual one.
inline void expect_golden(const nlohmann::json& actual, const std::string& relative) {
    const auto path = data_path(relative);
    if (std::getenv("VELMORIAN_UPDATE_GOLDEN") != nullptr) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << actual.dump(2) << '\n';
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing golden file " << path;
    const nlohmann::json expected = nlohmann::json::parse(read_text(path));
    EXPECT_EQ(actual, expected) << relative << " differs; patch from expected to actual:\n"
                                << nlohmann::json::diff(expected, actual).dump(2);
}

}  // namespace vpn_test
