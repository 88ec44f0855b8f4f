#include "shell/facilities/store_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace shell {
namespace {

namespace fs = std::filesystem;

fs::path sibling(const fs::path& path, const std::string& suffix) {
    return path.parent_path() / (path.filename().string() + suffix);
}

enum class ReadOutcome { Absent, Good, Damaged };

struct Read {
    ReadOutcome outcome = ReadOutcome::Absent;
    nlohmann::ordered_json values;
};

std::expected<Read, std::string> read_candidate(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return Read{};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(
            fmt::format("cannot read {}: {}", path.filename().string(), std::strerror(errno)));
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.filename().string()));
    auto parsed = nlohmann::ordered_json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return Read{ReadOutcome::Damaged, {}};
    return Read{ReadOutcome::Good, std::move(parsed)};
}

// Moves a damaged file to the first free "<name>.damaged-<n>".
std::expected<fs::path, std::string> set_aside(const fs::path& path) {
    for (int n = 1; n < 1000; ++n) {
        auto target = sibling(path, fmt::format(".damaged-{}", n));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        fs::rename(path, target, ec);
        if (ec)
            return std::unexpected(
                fmt::format("cannot set {} aside: {}", path.filename().string(), ec.message()));
        return target;
    }
    return std::unexpected(fmt::format("too many damaged copies of {}", path.filename().string()));
}

std::expected<void, std::string> write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::expected<StoreLoad, std::string> load_store_file(const fs::path& path) {
    StoreLoad result;
    auto main = read_candidate(path);
    if (!main) return std::unexpected(main.error());
    if (main->outcome == ReadOutcome::Good) {
        result.values = std::move(main->values);
        return result;
    }
    if (main->outcome == ReadOutcome::Damaged) {
        auto aside = set_aside(path);
        if (!aside) return std::unexpected(aside.error());
        result.notes.push_back(fmt::format("{} could not be read and was kept as {}",
                                           path.filename().string(), aside->filename().string()));
    }
    const auto backup_path = sibling(path, ".bak");
    auto backup = read_candidate(backup_path);
    if (!backup) return std::unexpected(backup.error());
    if (backup->outcome == ReadOutcome::Good) {
        result.values = std::move(backup->values);
        // The previous good copy only counts as used when the file itself was lost or damaged
        // (an interrupted first save leaves no file but a copy).
        result.notes.push_back(
            fmt::format("{} was restored from its previous good copy", path.filename().string()));
        return result;
    }
    if (backup->outcome == ReadOutcome::Damaged) {
        auto aside = set_aside(backup_path);
        if (!aside) return std::unexpected(aside.error());
        result.notes.push_back(fmt::format("{} could not be read and was kept as {}",
                                           backup_path.filename().string(),
                                           aside->filename().string()));
    }
    if (main->outcome == ReadOutcome::Damaged)
        result.notes.push_back(
            fmt::format("{} starts empty: no readable copy was left", path.filename().string()));
    return result;
}

std::expected<void, std::string> write_text_file(const fs::path& path, const std::string& text) {
    const auto name = path.filename().string();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(
            fmt::format("cannot create the folder of {}: {}", name, ec.message()));
    const auto tmp = sibling(path, ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(fmt::format("cannot write {}: {}", name, std::strerror(errno)));
    auto written = write_all(fd, text);
    if (written && ::fsync(fd) != 0) written = std::unexpected(std::string(std::strerror(errno)));
    ::close(fd);
    if (!written) {
        fs::remove(tmp, ec);
        return std::unexpected(fmt::format("cannot write {}: {}", name, written.error()));
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return std::unexpected(fmt::format("cannot replace {}: {}", name, ec.message()));
    }
    sync_folder(path.parent_path());
    return {};
}

std::expected<void, std::string> save_store_file(const fs::path& path,
                                                 const nlohmann::ordered_json& values) {
    // Keep the current file as the previous good copy: a hard link, so "<name>" itself never
    // disappears. Only a file that reads as a JSON object is good enough to be kept.
    std::error_code ec;
    auto current = read_candidate(path);
    if (current && current->outcome == ReadOutcome::Good) {
        const auto backup = sibling(path, ".bak");
        const auto backup_tmp = sibling(path, ".bak.tmp");
        fs::remove(backup_tmp, ec);
        if (::link(path.c_str(), backup_tmp.c_str()) == 0) {
            fs::rename(backup_tmp, backup, ec);
            // A full disk can refuse the backup its name after the link was made; the save goes
            // on, and leaves no stray link behind.
            if (ec) fs::remove(backup_tmp, ec);
        }
    }
    return write_text_file(path, values.dump(2) + "\n");
}

StoreFile::StoreFile(fs::path path, nlohmann::ordered_json values)
    : path_(std::move(path)), values_(std::move(values)) {}

std::optional<nlohmann::ordered_json> StoreFile::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

bool StoreFile::has(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

void StoreFile::set(const std::string& key, nlohmann::ordered_json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    ++version_;
}

bool StoreFile::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key) == 0) return false;
    ++version_;
    return true;
}

void StoreFile::clear() {
    std::lock_guard lock(mutex_);
    if (values_.empty()) return;
    values_ = nlohmann::ordered_json::object();
    ++version_;
}

void StoreFile::replace(nlohmann::ordered_json values) {
    std::lock_guard lock(mutex_);
    values_ = std::move(values);
    saved_version_ = ++version_;
}

nlohmann::ordered_json StoreFile::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

nlohmann::json StoreFile::entries(const std::vector<std::string>& except) const {
    std::lock_guard lock(mutex_);
    auto out = nlohmann::json::array();
    for (const auto& [key, value] : values_.items()) {
        if (std::find(except.begin(), except.end(), key) != except.end()) continue;
        // Built by moves: a list in braces would copy each value once more.
        auto pair = nlohmann::json::array();
        pair.push_back(key);
        pair.push_back(nlohmann::json(value));
        out.push_back(std::move(pair));
    }
    return out;
}

bool StoreFile::dirty() const {
    std::lock_guard lock(mutex_);
    return version_ != saved_version_;
}

std::expected<void, std::string> StoreFile::save() {
    std::lock_guard saving(save_mutex_);
    nlohmann::ordered_json values;
    unsigned long long version = 0;
    {
        std::lock_guard lock(mutex_);
        values = values_;
        version = version_;
    }
    auto saved = save_store_file(path_, values);
    if (!saved) return saved;
    std::lock_guard lock(mutex_);
    if (version > saved_version_) saved_version_ = version;
    return {};
}

std::shared_ptr<StoreFile> OpenStoreFiles::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : it->second;
}

void OpenStoreFiles::add(const std::string& name, std::shared_ptr<StoreFile> file) {
    std::lock_guard lock(mutex_);
    files_.emplace(name, std::move(file));
}

bool valid_store_name(const std::string& name) {
    if (name.empty() || name.size() > 64 || !name.ends_with(".json") || name.front() == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace shell
