#pragma once
// One key-value store file: a JSON object of keys to values, loaded once and written back
// atomically. Pure file logic, no GTK and no timers, so it is tested on its own (the facility
// in store.cpp adds handles and the automatic save).
//
// On disk, next to "<name>":
//   "<name>.bak"              the previous good content, kept at every save
//   "<name>.tmp"              a save in progress (never read)
//   "<name>.damaged-<n>"      a file that could not be read as a JSON object, set aside
// Reading prefers "<name>", then "<name>.bak"; a damaged file is moved aside, never emptied or
// overwritten, so losing the device's identity takes more than one bad write.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

struct StoreLoad {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    // What was done to get a readable content (empty when the file was simply read or absent):
    // damaged files set aside, a fall-back to the previous good copy. For the log.
    std::vector<std::string> notes;
};

// Reads the store file at `path` by the rules above. Fails only when a file exists but cannot
// be read at all (permissions, I/O), so that nothing is replaced by an empty object.
std::expected<StoreLoad, std::string> load_store_file(const std::filesystem::path& path);

// Writes `values` to `path` atomically (temporary file, flushed, then renamed over the old one)
// after keeping the current file as "<name>.bak". The file is readable by its owner only.
std::expected<void, std::string> save_store_file(const std::filesystem::path& path,
                                                 const nlohmann::ordered_json& values);

// The same, from each key's compact JSON text (compact_text) in the file's order; the file reads
// exactly as save_store_file writes it.
std::expected<void, std::string> save_store_texts(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::string, std::string>>& texts);

// A value as the compact JSON text a StoreFile keeps.
std::string compact_text(const nlohmann::ordered_json& value);

// Writes `text` to `path` atomically (temporary file, flushed, renamed), owner-readable only,
// creating the folder when needed. No backup copy.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 const std::string& text);

// A loaded store file with its in-memory values. Thread-safe; `dirty` tells whether the values
// changed since the last successful save. Each value is kept as its compact JSON text and parsed
// when it is read: a value like a cached list of thousands of servers takes a few times its
// text's size as a parsed tree (8 MB for a 1.4 MB list), and it is read once or twice a run.
class StoreFile {
  public:
    StoreFile(std::filesystem::path path, const nlohmann::ordered_json& values);

    const std::filesystem::path& path() const { return path_; }

    std::optional<nlohmann::ordered_json> get(const std::string& key) const;
    bool has(const std::string& key) const;
    void set(const std::string& key, const nlohmann::ordered_json& value);
    bool erase(const std::string& key);
    void clear();
    // Replaces every value (reload from disk).
    void replace(const nlohmann::ordered_json& values);
    nlohmann::ordered_json snapshot() const;
    // Every [key, value] pair in the file's order, but those named in `except`.
    nlohmann::json entries(const std::vector<std::string>& except) const;
    bool dirty() const;

    // Writes the current values; clears `dirty` only when nothing changed while writing.
    std::expected<void, std::string> save();

  private:
    // Key and compact JSON text, in the file's order.
    using Texts = std::vector<std::pair<std::string, std::string>>;
    static Texts texts_of(const nlohmann::ordered_json& values);
    Texts::const_iterator find(const std::string& key) const;

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::mutex save_mutex_;  // one save at a time, so an older snapshot never lands last
    Texts values_;
    unsigned long long version_ = 0;
    unsigned long long saved_version_ = 0;
};

// The store files the page has opened this run, by file name (the store facility's, as managed
// state): the back end reads the page's settings from here, as the page last set them, saved
// or not.
class OpenStoreFiles {
  public:
    std::shared_ptr<StoreFile> find(const std::string& name) const;
    void add(const std::string& name, std::shared_ptr<StoreFile> file);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<StoreFile>> files_;
};

// Store file names the page may use: one plain file name (no folder part, no "." or ".."),
// letters, digits, '.', '_', '-', at most 64 characters, ending in ".json".
bool valid_store_name(const std::string& name);

}  // namespace shell
