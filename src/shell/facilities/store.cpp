// The key-value store facility: store files in the roaming data folder, each opened once per run
// under a resource id, kept in memory and saved automatically a short while after the last
// change (the page's "autoSave" option in milliseconds, 200 by default; false turns it off).
//
//   load {path, options: {autoSave}} -> rid     (the same path answers the same rid)
//   load {..., entries: true}        -> [rid, [[key, value], ...]]
//   load / entries {..., except: [key, ...]}  the entries without those keys
//   get_store {path}                 -> rid or null when not loaded yet
//   get {rid, key}                   -> [value, exists]
//   set {rid, key, value}            -> null
//   delete {rid, key}                -> whether the key was there
//   has {rid, key}                   -> boolean
//   keys / values / entries / length {rid}
//   clear / reset {rid}              -> null (every key removed; no defaults exist)
//   reload {rid}                     -> null, the file read again
//   save {rid}                       -> null once the file is written
// Reading and writing files runs on the blocking pool; values are answered from memory.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "shell/facilities/facilities.h"
#include "shell/facilities/store_file.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
constexpr auto kDefaultAutoSave = 200ms;
constexpr auto kLongestAutoSave = std::chrono::milliseconds(60'000);

struct OpenStore {
    std::shared_ptr<StoreFile> file;
    std::optional<std::chrono::milliseconds> autosave;
    std::unique_ptr<asio::steady_timer> timer;
};

struct Stores {
    std::shared_ptr<OpenStoreFiles> files = std::make_shared<OpenStoreFiles>();
    std::mutex mutex;
    std::map<std::string, std::uint64_t> by_name;
    std::map<std::uint64_t, OpenStore> open;
    std::uint64_t next_rid = 1;
};

std::optional<std::chrono::milliseconds> autosave_option(const nlohmann::json& args) {
    if (!args.contains("options") || !args["options"].is_object()) return kDefaultAutoSave;
    const auto& options = args["options"];
    if (!options.contains("autoSave")) return kDefaultAutoSave;
    const auto& v = options["autoSave"];
    if (v.is_boolean()) return v.get<bool>() ? std::optional(kDefaultAutoSave) : std::nullopt;
    if (v.is_number() && v.get<double>() >= 0) {
        auto ms = std::chrono::milliseconds(static_cast<long long>(v.get<double>()));
        return std::min(ms, kLongestAutoSave);
    }
    return kDefaultAutoSave;
}

class Store final : public Facility {
  public:
    std::string_view name() const override { return "store"; }

    std::expected<void, std::string> setup(AppHandle& app) override {
        app.manage(stores_->files);
        return {};
    }

    void call(AppHandle& app, FacilityCall&& call) override {
        const auto& op = call.operation;
        const auto& args = call.args;
        if (!args.is_object()) return fail(call, "the arguments must be an object");
        if (op == "load") return load(app, std::move(call));
        if (op == "get_store") {
            auto name = path_arg(call);
            if (!name) return;
            std::lock_guard lock(stores_->mutex);
            auto it = stores_->by_name.find(*name);
            return call.reply(it == stores_->by_name.end() ? nlohmann::json(nullptr)
                                                           : nlohmann::json(it->second));
        }
        auto store = find(call);
        if (!store) return;
        auto& [file, rid] = *store;
        if (op == "get") {
            auto key = key_arg(call);
            if (!key) return;
            auto value = file->get(*key);
            return call.reply(value ? nlohmann::json::array({nlohmann::json(*value), true})
                                    : nlohmann::json::array({nullptr, false}));
        }
        if (op == "has") {
            auto key = key_arg(call);
            if (!key) return;
            return call.reply(file->has(*key));
        }
        if (op == "set") {
            auto key = key_arg(call);
            if (!key) return;
            if (!args.contains("value")) return fail(call, "set needs a value");
            file->set(*key, nlohmann::ordered_json(args["value"]));
            changed(app, rid);
            return call.reply(nullptr);
        }
        if (op == "delete") {
            auto key = key_arg(call);
            if (!key) return;
            const bool was = file->erase(*key);
            if (was) changed(app, rid);
            return call.reply(was);
        }
        if (op == "clear" || op == "reset") {
            file->clear();
            changed(app, rid);
            return call.reply(nullptr);
        }
        if (op == "entries") {
            auto except = except_arg(call);
            if (!except) return;
            return call.reply(file->entries(*except));
        }
        if (op == "keys" || op == "values" || op == "length") {
            const auto all = file->snapshot();
            if (op == "length") return call.reply(all.size());
            auto out = nlohmann::json::array();
            for (const auto& [k, v] : all.items())
                out.push_back(op == "keys" ? nlohmann::json(k) : nlohmann::json(v));
            return call.reply(std::move(out));
        }
        if (op == "save") {
            asio::post(app.blocking(), [file, reply = std::move(call.reply)] {
                auto saved = file->save();
                if (!saved) return reply(std::unexpected(saved.error()));
                reply(nullptr);
            });
            return;
        }
        if (op == "reload") {
            asio::post(app.blocking(), [file, reply = std::move(call.reply)] {
                auto loaded = load_store_file(file->path());
                if (!loaded) return reply(std::unexpected(loaded.error()));
                for (const auto& note : loaded->notes) spdlog::warn("store: {}", note);
                file->replace(std::move(loaded->values));
                reply(nullptr);
            });
            return;
        }
        call.reply(std::unexpected(unsupported_operation(name(), op)));
    }

  private:
    // `load` answers the rid; asked with `entries: true`, [rid, the file's entries], which
    // spares the page a second round trip when it reads the whole file right after opening it.
    static nlohmann::json opened(std::uint64_t rid, const StoreFile& file, bool with_entries,
                                 const std::vector<std::string>& except) {
        if (!with_entries) return rid;
        auto out = nlohmann::json::array();
        out.push_back(rid);
        out.push_back(file.entries(except));
        return out;
    }

    // The keys a whole-file answer leaves out (none when not given).
    static std::optional<std::vector<std::string>> except_arg(FacilityCall& call) {
        std::vector<std::string> keys;
        if (!call.args.contains("except")) return keys;
        const auto& list = call.args["except"];
        if (list.is_array())
            for (const auto& key : list)
                if (key.is_string()) keys.push_back(key.get<std::string>());
        if (!list.is_array() || keys.size() != list.size()) {
            fail(call, "except must be a list of key names");
            return std::nullopt;
        }
        return keys;
    }

    static void fail(FacilityCall& call, std::string_view text) {
        call.reply(std::unexpected(fmt::format("plugin:store|{}: {}", call.operation, text)));
    }

    static std::optional<std::string> path_arg(FacilityCall& call) {
        const auto& args = call.args;
        if (!args.contains("path") || !args["path"].is_string()) {
            fail(call, "path must be a text");
            return std::nullopt;
        }
        auto name = args["path"].get<std::string>();
        if (!valid_store_name(name)) {
            fail(call, "path must be a plain .json file name");
            return std::nullopt;
        }
        return name;
    }

    static std::optional<std::string> key_arg(FacilityCall& call) {
        const auto& args = call.args;
        if (!args.contains("key") || !args["key"].is_string()) {
            fail(call, "key must be a text");
            return std::nullopt;
        }
        return args["key"].get<std::string>();
    }

    std::optional<std::pair<std::shared_ptr<StoreFile>, std::uint64_t>> find(FacilityCall& call) {
        const auto& args = call.args;
        if (!args.contains("rid") || !args["rid"].is_number_unsigned()) {
            fail(call, "rid must be the number answered by load");
            return std::nullopt;
        }
        const auto rid = args["rid"].get<std::uint64_t>();
        std::lock_guard lock(stores_->mutex);
        auto it = stores_->open.find(rid);
        if (it == stores_->open.end()) {
            fail(call, fmt::format("no store is open under resource id {}", rid));
            return std::nullopt;
        }
        return std::pair{it->second.file, rid};
    }

    void load(AppHandle& app, FacilityCall&& call) {
        auto name = path_arg(call);
        if (!name) return;
        const auto with = call.args.value("entries", nlohmann::json(false));
        if (!with.is_boolean()) return fail(call, "entries must be a boolean");
        const bool with_entries = with.get<bool>();
        auto except = except_arg(call);
        if (!except) return;
        {
            std::lock_guard lock(stores_->mutex);
            auto it = stores_->by_name.find(*name);
            if (it != stores_->by_name.end())
                return call.reply(
                    opened(it->second, *stores_->open.at(it->second).file, with_entries, *except));
        }
        const auto path = app.folder(Folder::RoamingData) / *name;
        auto autosave = autosave_option(call.args);
        auto& runtime = app.runtime();
        asio::post(app.blocking(),
                   [stores = stores_, name = *name, path, autosave, &runtime, with_entries,
                    except = std::move(*except), reply = std::move(call.reply)] {
                       // Two loads of one file may race here; the first to finish wins and the
                       // second answers its rid, so both callers share one in-memory copy.
                       auto loaded = load_store_file(path);
                       if (!loaded) return reply(std::unexpected(loaded.error()));
                       for (const auto& note : loaded->notes) spdlog::warn("store: {}", note);
                       std::lock_guard lock(stores->mutex);
                       auto it = stores->by_name.find(name);
                       if (it != stores->by_name.end())
                           return reply(opened(it->second, *stores->open.at(it->second).file,
                                               with_entries, except));
                       const auto rid = stores->next_rid++;
                       stores->by_name[name] = rid;
                       auto file = std::make_shared<StoreFile>(path, std::move(loaded->values));
                       stores->files->add(name, file);
                       stores->open[rid] =
                           OpenStore{file, autosave, std::make_unique<asio::steady_timer>(runtime)};
                       reply(opened(rid, *file, with_entries, except));
                   });
    }

    // Restarts the store's automatic-save delay: the file is written once the values have
    // stayed unchanged for that long.
    void changed(AppHandle& app, std::uint64_t rid) {
        std::lock_guard lock(stores_->mutex);
        auto& store = stores_->open.at(rid);
        if (!store.autosave) return;
        store.timer->expires_after(*store.autosave);
        store.timer->async_wait(
            [file = store.file, &blocking = app.blocking()](const std::error_code& ec) {
                if (ec) return;  // superseded by a later change
                asio::post(blocking, [file] {
                    if (!file->dirty()) return;
                    auto saved = file->save();
                    if (!saved) spdlog::error("store: automatic save failed: {}", saved.error());
                });
            });
    }

    std::shared_ptr<Stores> stores_ = std::make_shared<Stores>();
};

}  // namespace

std::unique_ptr<Facility> make_store_facility() { return std::make_unique<Store>(); }

}  // namespace shell
