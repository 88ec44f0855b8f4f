// The store facility as the page uses it: rids per file, absent vs null, automatic save.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/recording_app_handle.h"
#include "fakes/scratch_folder.h"
#include "shell/facilities/call.h"
#include "shell/facilities/facilities.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using facility_test::call;

// Each test gets a fresh recording app handle rooted in the scratch folder and a new store
// facility. TearDown destroys the facility before the handle it was called with, and both before
// the scratch folder is removed.
class StoreFacilityTest : public fakes::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        app_ = std::make_unique<fakes::RecordingAppHandle>(root);
        store_ = shell::make_store_facility();
    }
    void TearDown() override {
        store_.reset();
        app_.reset();
        ScratchFolder::TearDown();
    }

    // Store files live in the handle's RoamingData folder.
    fs::path file(const std::string& name) {
        return app_->folder(shell::Folder::RoamingData) / name;
    }
    // Returns nullopt while the file has not been written, which is how the tests tell whether a
    // save has happened yet.
    std::optional<nlohmann::json> on_disk(const std::string& name) {
        std::ifstream in(file(name));
        if (!in) return std::nullopt;
        std::stringstream s;
        s << in.rdbuf();
        return nlohmann::json::parse(s.str());
    }
    // The default options ask for automatic save after 200 ms. A failed load records a failed
    // expectation and returns 0, so the test can continue.
    std::uint64_t load(const std::string& name, nlohmann::json options = {{"autoSave", 200}}) {
        auto rid = call(*store_, *app_, "load", {{"path", name}, {"options", options}});
        EXPECT_TRUE(rid) << rid.error();
        return rid ? rid->get<std::uint64_t>() : 0;
    }

    std::unique_ptr<fakes::RecordingAppHandle> app_;
    std::unique_ptr<shell::Facility> store_;
};

TEST_F(StoreFacilityTest, GetTellsAbsentFromNullAndDeleteTellsWhetherTheKeyWasThere) {
    const auto rid = load("settings.json");
    // Loading the same file again returns the same rid, and a different file gets a different one.
    EXPECT_EQ(load("settings.json"), rid);  // one copy per file and run
    EXPECT_NE(load("secure.json"), rid);

    // get answers [value, present]. A never-set key gives [null, false], while a key set to null
    // gives [null, true].
    EXPECT_EQ(*call(*store_, *app_, "get", {{"rid", rid}, {"key", "activeProfile"}}),
              nlohmann::json::array({nullptr, false}));
    ASSERT_TRUE(
        call(*store_, *app_, "set", {{"rid", rid}, {"key", "activeProfile"}, {"value", nullptr}}));
    EXPECT_EQ(*call(*store_, *app_, "get", {{"rid", rid}, {"key", "activeProfile"}}),
              nlohmann::json::array({nullptr, true}));
    const nlohmann::json servers = {{"list", nlohmann::json::array({{{"id", "h:443#h"}}})},
                                    {"ts", 1}};
    ASSERT_TRUE(
        call(*store_, *app_, "set", {{"rid", rid}, {"key", "cachedServers"}, {"value", servers}}));
    EXPECT_EQ(*call(*store_, *app_, "get", {{"rid", rid}, {"key", "cachedServers"}}),
              nlohmann::json::array({servers, true}));
    EXPECT_EQ(*call(*store_, *app_, "length", {{"rid", rid}}), 2);
    // keys come back in the order the keys were first set.
    EXPECT_EQ(*call(*store_, *app_, "keys", {{"rid", rid}}),
              nlohmann::json::array({"activeProfile", "cachedServers"}));
    EXPECT_EQ(*call(*store_, *app_, "delete", {{"rid", rid}, {"key", "activeProfile"}}), true);
    EXPECT_EQ(*call(*store_, *app_, "delete", {{"rid", rid}, {"key", "activeProfile"}}), false);
    // get_store only looks up an already loaded file. It answers null for a file not loaded,
    // without opening it.
    EXPECT_EQ(*call(*store_, *app_, "get_store", {{"path", "settings.json"}}), rid);
    EXPECT_TRUE(call(*store_, *app_, "get_store", {{"path", "other.json"}})->is_null());
}

TEST_F(StoreFacilityTest, LoadAskedForTheEntriesAnswersThemWithTheRid) {
    // file("x").parent_path() is the roaming folder. It is created so the file can exist before
    // the facility opens it.
    fs::create_directories(file("x").parent_path());
    std::ofstream(file("settings.json")) << R"({"lang":"en","onboardingSeen":true})";
    const auto entries = [&](const std::string& name) {
        return call(*store_, *app_, "load",
                    {{"path", name}, {"options", {{"autoSave", 200}}}, {"entries", true}});
    };
    // Opened by this call, then already open: the same rid, and the values as they stand now.
    auto first = entries("settings.json");
    ASSERT_TRUE(first) << first.error();
    // With entries set, the answer is [rid, entries], where entries are [key, value] pairs in the
    // file's key order.
    const auto rid = (*first)[0].get<std::uint64_t>();
    EXPECT_EQ((*first)[1], nlohmann::json::parse(R"([["lang","en"],["onboardingSeen",true]])"));
    ASSERT_TRUE(call(*store_, *app_, "set", {{"rid", rid}, {"key", "lang"}, {"value", "ru"}}));
    EXPECT_EQ(*entries("settings.json"),
              nlohmann::json::array(
                  {rid, nlohmann::json::parse(R"([["lang","ru"],["onboardingSeen",true]])")}));
    EXPECT_EQ(load("settings.json"), rid);  // without the flag, the rid alone as before
    // secure.json is the next file opened and gets rid + 1. It does not exist on disk, so its
    // entries are empty.
    EXPECT_EQ(*entries("secure.json"), nlohmann::json::array({rid + 1, nlohmann::json::array()}));
}

// A large value (the cached server list) can be left out of the whole-file answers and read on
// its own, so that the small keys the first screen needs are not held up behind it.
TEST_F(StoreFacilityTest, TheEntriesLeaveOutTheKeysAskedToBeLeftOut) {
    fs::create_directories(file("x").parent_path());
    std::ofstream(file("settings.json")) << R"({"lang":"en","cachedServers":{"list":[1,2]},"n":1})";
    // except lists keys to leave out, and a name that is not in the file ("absent") is ignored. No
    // options are passed to this load.
    auto opened = call(*store_, *app_, "load",
                       {{"path", "settings.json"},
                        {"entries", true},
                        {"except", nlohmann::json::array({"cachedServers", "absent"})}});
    ASSERT_TRUE(opened) << opened.error();
    const auto rid = (*opened)[0].get<std::uint64_t>();
    EXPECT_EQ((*opened)[1], nlohmann::json::parse(R"([["lang","en"],["n",1]])"));
    EXPECT_EQ(*call(*store_, *app_, "entries",
                    {{"rid", rid}, {"except", nlohmann::json::array({"lang"})}}),
              nlohmann::json::parse(R"([["cachedServers",{"list":[1,2]}],["n",1]])"));
    // The key left out is still there, whole, for a read of its own.
    EXPECT_EQ(*call(*store_, *app_, "get", {{"rid", rid}, {"key", "cachedServers"}}),
              nlohmann::json::parse(R"([{"list":[1,2]},true])"));
    // except must be an array of texts. A bare text or an array holding a number is refused, with
    // an error starting with the call's name.
    for (const auto& bad : {nlohmann::json("cachedServers"), nlohmann::json::array({1})}) {
        auto refused = call(*store_, *app_, "entries", {{"rid", rid}, {"except", bad}});
        ASSERT_FALSE(refused) << bad.dump();
        EXPECT_TRUE(refused.error().starts_with("plugin:store|entries")) << refused.error();
    }
}

TEST_F(StoreFacilityTest, BadArgumentsAreRefusedWithAText) {
    const auto rid = load("settings.json");
    struct Case {
        const char* op;
        nlohmann::json args;
    };
    // The cases cover: a path leaving the folder, an absolute path, a non-text path, a non-boolean
    // entries flag, an unknown rid, a rid given as text, a missing key, set without a value, and
    // an unknown operation.
    const Case cases[] = {
        {"load", {{"path", "../secure.json"}}},
        {"load", {{"path", "/tmp/x.json"}}},
        {"load", {{"path", 5}}},
        {"load", {{"path", "settings.json"}, {"entries", "yes"}}},
        {"get", {{"rid", rid + 100}, {"key", "a"}}},
        {"get", {{"rid", "1"}, {"key", "a"}}},
        {"get", {{"rid", rid}}},
        {"set", {{"rid", rid}, {"key", "a"}}},
        {"fly", {{"rid", rid}}},
    };
    for (const auto& c : cases) {
        auto answer = call(*store_, *app_, c.op, c.args);
        EXPECT_FALSE(answer) << c.op << " " << c.args.dump();
        if (!answer) {
            EXPECT_TRUE(answer.error().starts_with("plugin:store|")) << answer.error();
        }
    }
    // None of the refused loads created a file.
    EXPECT_FALSE(fs::exists(root / "roaming" / "secure.json"));
}

TEST_F(StoreFacilityTest, AutomaticSaveWaitsForTheLastChange) {
    const auto rid = load("settings.json");
    // Changes 50 ms apart keep pushing the save back; it lands about 200 ms after the last.
    std::chrono::steady_clock::time_point last_change;
    // Four sets 50 ms apart, the first without a wait. Each set lands well within the 200 ms delay
    // restarted by the one before it.
    for (int i = 0; i < 4; ++i) {
        if (i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(call(*store_, *app_, "set", {{"rid", rid}, {"key", "n"}, {"value", i}}));
        last_change = std::chrono::steady_clock::now();
    }
    EXPECT_FALSE(on_disk("settings.json")) << "saved before the changes settled";
    std::optional<nlohmann::json> saved;
    // Polls every 5 ms, giving up 5 s after the last change.
    while (!(saved = on_disk("settings.json")) &&
           std::chrono::steady_clock::now() - last_change < 5s)
        std::this_thread::sleep_for(5ms);
    const auto waited = std::chrono::steady_clock::now() - last_change;
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["n"], 3);  // the last value
    // The bound is 195 ms rather than 200 because the save's timer starts inside the last set, a
    // little before last_change is read.
    EXPECT_GE(waited, 195ms);
}

TEST_F(StoreFacilityTest, SaveWritesAtOnceAndAutoSaveFalseWaitsForIt) {
    // With autoSave false, nothing is written until save is called.
    const auto rid = load("secure.json", {{"autoSave", false}});
    ASSERT_TRUE(
        call(*store_, *app_, "set", {{"rid", rid}, {"key", "device_id"}, {"value", "d-1"}}));
    // The wait is twice the default delay, long enough for an automatic save to have landed if
    // there were one.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(on_disk("secure.json"));
    ASSERT_TRUE(call(*store_, *app_, "save", {{"rid", rid}}));
    // save writes before it answers, so the file can be read at once.
    EXPECT_EQ((*on_disk("secure.json"))["device_id"], "d-1");
}

TEST_F(StoreFacilityTest, ADamagedFileLoadsItsPreviousGoodCopy) {
    fs::create_directories(file("x").parent_path());
    // A cut-off main file sits next to a good backup. Loading moves the main file to .damaged-1
    // and serves the backup's values.
    std::ofstream(file("secure.json.bak")) << R"({"device_id":"kept","session_kind":"device"})";
    std::ofstream(file("secure.json")) << R"({"device_id":)";
    const auto rid = load("secure.json");
    EXPECT_EQ(*call(*store_, *app_, "get", {{"rid", rid}, {"key", "device_id"}}),
              nlohmann::json::array({"kept", true}));
    EXPECT_TRUE(fs::exists(file("secure.json.damaged-1")));
}

}  // namespace
