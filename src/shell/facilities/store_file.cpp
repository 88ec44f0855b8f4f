/*
 * Loads and saves a key-value file that holds one JSON object, with recovery. Loading tries the
 * file first and then its ".bak" sibling, and moves any copy that does not parse as a JSON object
 * to a numbered ".damaged-<n>" name. Saving hard-links the current good file as ".bak", writes the
 * new text to ".tmp", fsyncs it, renames it over the file and fsyncs the folder. StoreFile keeps
 * each value as compact JSON text in file order under a mutex, and its version counter, compared
 * with the last saved version, drives dirty(). OpenStoreFiles shares StoreFile objects by name,
 * and valid_store_name limits which names are accepted.
 */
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

// Appends the suffix to the file name in the same folder. For example, "/d/a.json" with ".bak"
// gives "/d/a.json.bak", so every later rename moves within one folder.
fs::path sibling(const fs::path& path, const std::string& suffix) {
    return path.parent_path() / (path.filename().string() + suffix);
}

// Absent means no entry at the path, and Good means it parsed as a JSON object. Damaged means
// present but not JSON, or JSON that is not an object, so an array or a bare number also counts as
// Damaged.
enum class ReadOutcome { Absent, Good, Damaged };

struct Read {
    ReadOutcome outcome = ReadOutcome::Absent;
    nlohmann::ordered_json values;
};

// Fails only when the file exists but cannot be opened, or its stream goes bad. A parse failure is
// reported as Damaged rather than as an error, so the caller can set the file aside.
std::expected<Read, std::string> read_candidate(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present. An error
    // in this check leaves the status unknown, which exists() treats as Absent.
    if (!fs::exists(fs::symlink_status(path, ec))) return Read{};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(
            fmt::format("cannot read {}: {}", path.filename().string(), std::strerror(errno)));
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.filename().string()));
    // With allow_exceptions false, bad text yields a discarded value instead of an exception.
    auto parsed = nlohmann::ordered_json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return Read{ReadOutcome::Damaged, {}};
    return Read{ReadOutcome::Good, std::move(parsed)};
}

// Moves a damaged file to the first free "<name>.damaged-<n>".
std::expected<fs::path, std::string> set_aside(const fs::path& path) {
    // Tries suffixes 1 to 999 in order. Any name already taken, by a file or a link, is skipped,
    // so an earlier damaged copy is not overwritten.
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

// Loops because write may accept fewer bytes than asked. EINTR retries at the same offset, and any
// other error stops with errno's text. An empty string writes nothing and succeeds.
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

// Flushes the folder so the rename is recorded on disk. If the folder cannot be opened, or fsync
// fails, the save still counts as done.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// A Good main file wins with no notes. A Damaged main file is moved aside and ".bak" is tried,
// while an Absent one goes straight to ".bak". A Good ".bak" supplies the values with a note, and
// a Damaged one is moved aside too. If neither copy is Good, the values stay an empty object, and
// "starts empty" is noted only when the main file was damaged, so a first run with no files gives
// no notes.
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

// Every failure after the open removes ".tmp", so only complete, flushed text is ever renamed over
// path. O_NOFOLLOW refuses a ".tmp" that is a symlink, O_TRUNC drops leftovers of an interrupted
// save, and 0600 applies when the file is created.
std::expected<void, std::string> write_text_file(const fs::path& path, const std::string& text) {
    const auto name = path.filename().string();
    std::error_code ec;
    // Succeeds without error when the folder already exists.
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(
            fmt::format("cannot create the folder of {}: {}", name, ec.message()));
    const auto tmp = sibling(path, ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(fmt::format("cannot write {}: {}", name, std::strerror(errno)));
    auto written = write_all(fd, text);
    // fsync runs only after a complete write. Its error replaces the success, so the temporary
    // file is removed instead of renamed.
    if (written && ::fsync(fd) != 0) written = std::unexpected(std::string(std::strerror(errno)));
    ::close(fd);
    if (!written) {
        fs::remove(tmp, ec);
        return std::unexpected(fmt::format("cannot write {}: {}", name, written.error()));
    }
    // rename swaps path in one step, so a reader sees either the old content or the new, never a
    // partial file.
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return std::unexpected(fmt::format("cannot replace {}: {}", name, ec.message()));
    }
    sync_folder(path.parent_path());
    return {};
}

namespace {

// One line of the file's object, or of a value's, at `depth` levels of two spaces.
void new_line(std::string& out, int depth) {
    // For example, depth 2 appends a newline and then four spaces.
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// The compact text of a value laid out as dump(2) lays out the value itself, at `depth`: the
// strings are copied as they are, so the escapes stay the same.
void append_laid_out(std::string& out, std::string_view text, int depth) {
    // Tracks whether the scan is inside a string, so braces, commas and colons in string text are
    // copied unchanged. A backslash copies the next character with it, so an escaped quote does
    // not end the string.
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                out += c;
                break;
            case '{':
            case '[':
                out += c;
                // An empty {} or [] stays on one line, as dump(2) prints it, and leaves depth
                // unchanged.
                if (i + 1 < text.size() && (text[i + 1] == '}' || text[i + 1] == ']')) {
                    out += text[++i];
                    break;
                }
                // Traced at depth 1, {"a":1} becomes "{", a newline with four spaces, then "a": 1,
                // a newline with two spaces, and "}".
                new_line(out, ++depth);
                break;
            case '}':
            case ']':
                new_line(out, --depth);
                out += c;
                break;
            case ',':
                out += c;
                new_line(out, depth);
                break;
            case ':':
                out += ": ";
                break;
            default:
                out += c;
        }
    }
}

// Keeps the current file as the previous good copy: a hard link, so "<name>" itself never
// disappears. Only a file that reads as a JSON object is good enough to be kept.
void keep_backup(const fs::path& path) {
    // Skips the backup when the current file is absent, unreadable or damaged, so a bad file never
    // replaces the last good ".bak". The save then renames a new file over path, so the linked
    // ".bak" keeps the old content.
    std::error_code ec;
    auto current = read_candidate(path);
    if (!current || current->outcome != ReadOutcome::Good) return;
    const auto backup = sibling(path, ".bak");
    const auto backup_tmp = sibling(path, ".bak.tmp");
    // link fails on an existing name, so a leftover ".bak.tmp" from an interrupted save is removed
    // first.
    fs::remove(backup_tmp, ec);
    // The link is made under a temporary name and renamed, so ".bak" is replaced in one step. If
    // link fails, no backup is kept and the save still goes on.
    if (::link(path.c_str(), backup_tmp.c_str()) == 0) {
        fs::rename(backup_tmp, backup, ec);
        // A full disk can refuse the backup its name after the link was made; the save goes
        // on, and leaves no stray link behind.
        if (ec) fs::remove(backup_tmp, ec);
    }
}

}  // namespace

std::string compact_text(const nlohmann::ordered_json& value) {
    // An indent of -1 gives text without spaces or newlines, and ensure_ascii false keeps
    // non-ASCII characters as they are. The replace handler puts U+FFFD in place of invalid UTF-8
    // instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> save_store_texts(
    const fs::path& path, const std::vector<std::pair<std::string, std::string>>& texts) {
    // A size estimate only: 4 covers the braces and final newline. Each entry adds its key, twice
    // its text for indentation, and 8 for quotes, colon, comma and indent.
    std::size_t size = 4;
    for (const auto& [key, text] : texts) size += key.size() + text.size() * 2 + 8;
    std::string out;
    out.reserve(size);
    out += '{';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out += i == 0 ? "" : ",";
        new_line(out, 1);
        // Dumping the key as a JSON string gives its quoted, escaped form.
        out += compact_text(texts[i].first);
        out += ": ";
        append_laid_out(out, texts[i].second, 1);
    }
    // An empty store is written as "{}" followed by a newline. Otherwise the closing brace goes on
    // its own line.
    if (!texts.empty()) new_line(out, 0);
    out += "}\n";
    // Runs before the write, so ".bak" holds the content about to be replaced. keep_backup never
    // makes the save fail.
    keep_backup(path);
    return write_text_file(path, out);
}

std::expected<void, std::string> save_store_file(const fs::path& path,
                                                 const nlohmann::ordered_json& values) {
    std::vector<std::pair<std::string, std::string>> texts;
    texts.reserve(values.size());
    for (const auto& [key, value] : values.items()) texts.emplace_back(key, compact_text(value));
    return save_store_texts(path, texts);
}

StoreFile::StoreFile(fs::path path, const nlohmann::ordered_json& values)
    : path_(std::move(path)), values_(texts_of(values)) {}

StoreFile::Texts StoreFile::texts_of(const nlohmann::ordered_json& values) {
    Texts texts;
    texts.reserve(values.size());
    // items() of an ordered_json keeps insertion order, so the keys stay in the file's order.
    for (const auto& [key, value] : values.items()) texts.emplace_back(key, compact_text(value));
    return texts;
}

// A linear search over the entries. Keys stay unique because set replaces an existing entry
// instead of adding a second one.
StoreFile::Texts::const_iterator StoreFile::find(const std::string& key) const {
    return std::find_if(values_.begin(), values_.end(),
                        [&](const auto& entry) { return entry.first == key; });
}

// The text is copied under the lock and parsed after the lock is released, so parsing a large
// value does not hold up other threads.
std::optional<nlohmann::ordered_json> StoreFile::get(const std::string& key) const {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        auto it = find(key);
        if (it == values_.end()) return std::nullopt;
        text = it->second;
    }
    return nlohmann::ordered_json::parse(text);
}

bool StoreFile::has(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return find(key) != values_.end();
}

void StoreFile::set(const std::string& key, const nlohmann::ordered_json& value) {
    // The value is serialized before the lock is taken. An existing key keeps its position, a new
    // key goes to the end, and each change bumps version_ so dirty() sees it.
    auto text = compact_text(value);
    std::lock_guard lock(mutex_);
    auto it = find(key);
    if (it == values_.end())
        values_.emplace_back(key, std::move(text));
    else
        values_[static_cast<std::size_t>(it - values_.begin())].second = std::move(text);
    ++version_;
}

bool StoreFile::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = find(key);
    if (it == values_.end()) return false;
    values_.erase(it);
    ++version_;
    return true;
}

void StoreFile::clear() {
    std::lock_guard lock(mutex_);
    // Clearing an already empty store leaves the version alone, so it does not make the store
    // dirty.
    if (values_.empty()) return;
    // Swapping with an empty vector also gives up the old capacity.
    Texts().swap(values_);
    ++version_;
}

void StoreFile::replace(const nlohmann::ordered_json& values) {
    auto texts = texts_of(values);
    std::lock_guard lock(mutex_);
    values_ = std::move(texts);
    // The new values match the disk, so saved_version_ follows version_ and the store is not dirty
    // afterwards.
    saved_version_ = ++version_;
}

nlohmann::ordered_json StoreFile::snapshot() const {
    Texts texts;
    {
        std::lock_guard lock(mutex_);
        texts = values_;
    }
    auto out = nlohmann::ordered_json::object();
    for (const auto& [key, text] : texts) out[key] = nlohmann::ordered_json::parse(text);
    return out;
}

// Returns plain json, but the order is kept anyway, because the result is an array of [key, value]
// pairs.
nlohmann::json StoreFile::entries(const std::vector<std::string>& except) const {
    Texts texts;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : values_)
            if (std::find(except.begin(), except.end(), entry.first) == except.end())
                texts.push_back(entry);
    }
    auto out = nlohmann::json::array();
    for (const auto& [key, text] : texts) {
        // Built by moves: a list in braces would copy each value once more.
        auto pair = nlohmann::json::array();
        pair.push_back(key);
        pair.push_back(nlohmann::json::parse(text));
        out.push_back(std::move(pair));
    }
    return out;
}

bool StoreFile::dirty() const {
    std::lock_guard lock(mutex_);
    return version_ != saved_version_;
}

std::expected<void, std::string> StoreFile::save() {
    // save_mutex_ makes concurrent saves run one after another. Values are copied under mutex_ and
    // written without it, so set and get go on during the write.
    std::lock_guard saving(save_mutex_);
    Texts texts;
    unsigned long long version = 0;
    {
        std::lock_guard lock(mutex_);
        texts = values_;
        version = version_;
    }
    auto saved = save_store_texts(path_, texts);
    // On failure saved_version_ is untouched, so the store stays dirty.
    if (!saved) return saved;
    std::lock_guard lock(mutex_);
    // Only moves saved_version_ upward. A set during the write leaves version_ higher, so the
    // store stays dirty. A replace during the write has already set a higher saved_version_, which
    // is not lowered.
    if (version > saved_version_) saved_version_ = version;
    return {};
}

std::shared_ptr<StoreFile> OpenStoreFiles::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    // A name that was never added gives null.
    return it == files_.end() ? nullptr : it->second;
}

void OpenStoreFiles::add(const std::string& name, std::shared_ptr<StoreFile> file) {
    std::lock_guard lock(mutex_);
    // emplace keeps the first file added under a name, so a later add with the same name has no
    // effect.
    files_.emplace(name, std::move(file));
}

bool valid_store_name(const std::string& name) {
    // The leading-dot check rejects ".json" and hidden names, and with '/' not allowed a name is
    // always one path component. For example, "../x.json" fails on its leading dot.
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
