#include "vpn/core_files.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#ifndef VELMORIAN_DEV_BINARIES_DIR
#define VELMORIAN_DEV_BINARIES_DIR "binaries"
#endif
#ifndef VELMORIAN_EXECUTABLE_SUFFIX
#define VELMORIAN_EXECUTABLE_SUFFIX ""
#endif

namespace vpn {
namespace fs = std::filesystem;

namespace {

constexpr int kTempNameAttempts = 16;

std::string temp_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    return fmt::format(".tmp-{:08x}{:04x}", static_cast<unsigned>(rng()),
                       counter.fetch_add(1) & 0xFFFFu);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Creates the folder and its missing parents, each owner-only (the last one holds
// credentials). Folders that already exist keep their mode.
std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (st.type() == fs::file_type::directory) return {};
    if (st.type() != fs::file_type::not_found) {
        return std::unexpected(ec ? ec.message() : errno_text(ENOTDIR));
    }
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (auto made = ensure_private_folder(parent); !made) return made;
    }
    if (!fs::create_directory(folder, ec)) {
        if (ec) return std::unexpected(ec.message());
        return {};  // created meanwhile by someone else
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

// Writes `text` to a new owner-only file next to `target` and renames it over `target`.
std::expected<void, std::string> replace_file(const fs::path& target, const std::string& text) {
    fs::path temp;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < kTempNameAttempts && file == nullptr; ++attempt) {
        temp = target;
        temp += temp_suffix();
        // "x": fail rather than reuse a file someone else put there; "e": close-on-exec.
        file = std::fopen(temp.c_str(), "wbxe");
        if (file == nullptr && errno != EEXIST) return std::unexpected(errno_text(errno));
    }
    if (file == nullptr) return std::unexpected(errno_text(EEXIST));

    std::error_code ec;
    // Owner-only before any byte of the document is written.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    std::string failure;
    if (ec) {
        failure = ec.message();
    } else if (std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
               std::fflush(file) != 0) {
        failure = errno_text(errno);
    }
    if (std::fclose(file) != 0 && failure.empty()) failure = errno_text(errno);
    if (failure.empty()) {
        fs::rename(temp, target, ec);
        if (!ec) return {};
        failure = ec.message();
    }
    fs::remove(temp, ec);
    return std::unexpected(failure);
}

}  // namespace

std::string windows_executable_name(std::string_view core) { return fmt::format("{}.exe", core); }

std::string core_executable_name(std::string_view core) {
    return fmt::format("{}{}", core, VELMORIAN_EXECUTABLE_SUFFIX);
}

std::string xray_process_name() { return core_executable_name(kXrayCore); }

fs::path development_binaries_folder() { return fs::path(VELMORIAN_DEV_BINARIES_DIR); }

fs::path find_in_binaries(const fs::path& resource_folder, std::string_view file_name,
                          const fs::path& fallback_binaries) {
    // A resource folder with a binaries folder is an installation: its files, present or not,
    // are the ones to use, so cores and rule sets never mix with another tree's.
    if (!resource_folder.empty()) {
        fs::path folder = resource_folder / "binaries";
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return folder / fs::path(std::string(file_name));
    }
    return fallback_binaries / fs::path(std::string(file_name));
}

fs::path find_sidecar(const fs::path& resource_folder, std::string_view name,
                      const fs::path& fallback_binaries) {
    return find_in_binaries(resource_folder, core_executable_name(name), fallback_binaries);
}

std::string config_file_text(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<fs::path, std::string> write_config_file(const fs::path& folder,
                                                       std::string_view name,
                                                       const nlohmann::json& value) {
    if (folder.empty()) return std::unexpected(std::string("local data folder unknown"));
    if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error());
    fs::path path = folder / fs::path(std::string(name));
    if (auto written = replace_file(path, config_file_text(value)); !written) {
        return std::unexpected(written.error());
    }
    return path;
}

}  // namespace vpn
