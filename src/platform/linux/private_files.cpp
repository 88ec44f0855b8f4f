#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string os_error_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// Creates what is missing with 0700; narrows an existing folder only when `narrow` is set (a
// parent such as ~/.local/share is the user's to set, only our own folder is narrowed).
std::expected<void, std::string> make_folder(const std::filesystem::path& folder, bool narrow) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(os_error_text(errno));
        const auto parent = folder.parent_path();
        if (!parent.empty() && parent != folder) {
            if (auto made = make_folder(parent, false); !made) return made;
        }
        // mkdir applies the umask, which can only take bits away from 0700.
        if (::mkdir(folder.c_str(), kFolderMode) == 0) return {};
        if (errno != EEXIST) return std::unexpected(os_error_text(errno));
        // Created meanwhile by someone else: judged like any existing folder.
        if (::stat(folder.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
    // Another user's folder is left as it is; chmod would fail anyway.
    if (!narrow || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
    if (::chmod(folder.c_str(), kFolderMode) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

}  // namespace

void keep_new_files_private() { ::umask(077); }

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
    return make_folder(folder, true);
}

std::expected<UniqueFd, std::string> open_private_log(const std::filesystem::path& file) {
    UniqueFd fd(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (!fd) return std::unexpected(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), kFileMode) != 0)
        return std::unexpected(os_error_text(errno));
    return fd;
}

std::expected<std::filesystem::path, std::string> make_private_temp_folder(
    const std::filesystem::path& parent, std::string_view prefix) {
    auto pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp makes the folder with 0700.
    if (!::mkdtemp(pattern.data())) return std::unexpected(os_error_text(errno));
    return std::filesystem::path(pattern);
}

std::expected<UniqueFd, std::string> create_private_executable(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       kFolderMode));
    if (!fd) return std::unexpected(os_error_text(errno));
    return fd;
}

std::expected<void, std::string> write_all(const UniqueFd& file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

std::expected<void, std::string> sync_to_disk(const UniqueFd& file) {
    if (::fsync(file.get()) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

}  // namespace platform
