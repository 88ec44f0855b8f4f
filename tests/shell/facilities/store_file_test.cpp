/*
 * Tests the JSON store file layer. load_store_file returns values plus notes about any recovery.
 * save_store_file writes the new content and keeps the previous good content as .bak. StoreFile
 * holds an ordered copy of the values, tracks whether they changed since the last save, and saves
 * them. valid_store_name accepts only plain .json names. When the main file is damaged it is moved
 * aside to the next free .damaged-N name and the backup is loaded. If the backup is damaged too,
 * it is moved aside under its own name and the store starts empty.
 */
#include "shell/facilities/store_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include "fakes/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Helpers resolve plain names inside the scratch root. Binary mode keeps bytes exactly as written,
// which the damaged-file cases rely on.
class StoreFileTest : public fakes::ScratchFolder {
  protected:
    fs::path at(const std::string& name) const { return root / name; }
    // Overwrites the file with text as given, used to plant damaged or hand-written content.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(at(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// An absent file is not an error; it loads as an empty object with no notes.
TEST_F(StoreFileTest, AbsentFileLoadsEmptyAndSaveWritesAnOwnerOnlyObject) {
    auto loaded = shell::load_store_file(at("secure.json"));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->values.empty());
    EXPECT_TRUE(loaded->notes.empty());

    // set marks the file dirty and a successful save clears it.
    shell::StoreFile file(at("secure.json"), loaded->values);
    file.set("device_id", "0b7e0b7e-1111-4222-8333-444455556666");
    // nullptr is stored as a JSON null, which still creates the key.
    file.set("nothing", nullptr);
    EXPECT_TRUE(file.dirty());
    ASSERT_TRUE(file.save());
    EXPECT_FALSE(file.dirty());

    auto again = shell::load_store_file(at("secure.json"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->values["device_id"], "0b7e0b7e-1111-4222-8333-444455556666");
    // A key holding null is present, unlike one never written.
    EXPECT_TRUE(again->values.contains("nothing"));
    EXPECT_TRUE(again->values["nothing"].is_null());
    struct stat st {};
    ASSERT_EQ(::stat(at("secure.json").c_str(), &st), 0);
    // Only the permission bits are compared; the expected value is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary .tmp copy may remain after a successful save.
    EXPECT_FALSE(fs::exists(at("secure.json.tmp")));
}

TEST_F(StoreFileTest, SaveKeepsThePreviousGoodContentAsBackup) {
    // The backup always trails one save behind. After saving blue, red and mono, .bak holds red.
    ASSERT_TRUE(shell::save_store_file(at("settings.json"), {{"theme", "blue"}}));
    EXPECT_FALSE(fs::exists(at("settings.json.bak")));  // nothing earlier to keep
    ASSERT_TRUE(shell::save_store_file(at("settings.json"), {{"theme", "red"}}));
    ASSERT_TRUE(shell::save_store_file(at("settings.json"), {{"theme", "mono"}}));
    EXPECT_EQ(nlohmann::json::parse(read("settings.json"))["theme"], "mono");
    EXPECT_EQ(nlohmann::json::parse(read("settings.json.bak"))["theme"], "red");
}

TEST_F(StoreFileTest, DamagedFileIsSetAsideAndTheLastGoodCopyIsUsed) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Each case damages the file differently: cut-off JSON, a top-level array instead of an
    // object, no bytes at all, and non-text bytes.
    const Case cases[] = {
        {"cut short", "{\"device_id\": \"abc"},
        {"not an object", "[1, 2, 3]"},
        {"empty", ""},
        {"binary", std::string("\0\xff\xfe", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so the damaged copy is always numbered 1.
        fs::remove_all(root);
        fs::create_directories(root);
        ASSERT_TRUE(shell::save_store_file(at("secure.json"), {{"device_id", "old-good"}}));
        // After these two saves the main file holds newer-good and .bak holds old-good; the write
        // below then replaces newer-good.
        ASSERT_TRUE(shell::save_store_file(at("secure.json"), {{"device_id", "newer-good"}}));
        write("secure.json", c.text);  // a write that went wrong behind the program's back

        auto loaded = shell::load_store_file(at("secure.json"));
        ASSERT_TRUE(loaded) << loaded.error();
        // The main file is unusable and newer-good is gone, so the backup's old-good is what
        // loads.
        EXPECT_EQ(loaded->values["device_id"], "old-good");
        EXPECT_EQ(loaded->notes.size(), 2u);
        EXPECT_EQ(read("secure.json.damaged-1"), c.text);  // kept, byte for byte
        // The damaged file is moved away, not left in place.
        EXPECT_FALSE(fs::exists(at("secure.json")));

        // The next save must not turn the damaged text into the "good" copy.
        ASSERT_TRUE(shell::save_store_file(at("secure.json"), loaded->values));
        // The main file was set aside, so this save has no damaged text to turn into the backup,
        // and .bak still reads old-good.
        EXPECT_EQ(nlohmann::json::parse(read("secure.json.bak"))["device_id"], "old-good");
    }
}

TEST_F(StoreFileTest, MissingFileWithABackupReadsTheBackup) {
    // Only the backup exists, and load falls back to it.
    write("settings.json.bak", R"({"lang":"en"})");
    auto loaded = shell::load_store_file(at("settings.json"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->values["lang"], "en");
}

// An existing damaged-1 is never overwritten: the main file takes damaged-2, the next free number.
// The backup is numbered separately from its own name, giving .bak.damaged-1.
TEST_F(StoreFileTest, BothCopiesDamagedAreKeptAsideAndTheStoreStartsEmpty) {
    write("settings.json", "{oops");
    write("settings.json.bak", "also bad");
    write("settings.json.damaged-1", "an older accident");
    auto loaded = shell::load_store_file(at("settings.json"));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->values.empty());
    EXPECT_EQ(read("settings.json.damaged-1"), "an older accident");
    EXPECT_EQ(read("settings.json.damaged-2"), "{oops");
    EXPECT_EQ(read("settings.json.bak.damaged-1"), "also bad");
    EXPECT_EQ(loaded->notes.size(), 3u);
}

TEST_F(StoreFileTest, UnreadableFileFailsInsteadOfLoadingEmpty) {
    // Root ignores permission bits, so the unreadable case cannot be set up.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    write("secure.json", R"({"device_id":"x"})");
    fs::permissions(at("secure.json"), fs::perms::none);
    auto loaded = shell::load_store_file(at("secure.json"));
    // Permissions are restored before the assertions, so an early return cannot leave the file
    // unreadable.
    fs::permissions(at("secure.json"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(loaded);
    // The error text names the file.
    EXPECT_NE(loaded.error().find("secure.json"), std::string::npos);
}

// A save that fails part-way leaves the folder as it found it apart from what it finished: no
// temporary copy of the file or of its backup stays behind. On a full disk the backup's rename
// can fail (the folder needs room for the new name) after its link was made; a folder in the
// backup's place fails that same step here. A file-size limit fails the new content's write.
TEST_F(StoreFileTest, FailedStepsOfASaveLeaveNoTemporaryFiles) {
    struct Case {
        const char* what;
        bool backup_blocked;
        bool write_limited;
        bool saved;
        const char* content_after;
    };
    const Case cases[] = {
        {"the backup cannot take its name", true, false, true, "new"},
        {"the new content cannot be written", false, true, false, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all is used because the previous case may have left .bak as a folder.
        fs::remove_all(at("settings.json.bak"));
        fs::remove(at("settings.json"));
        write("settings.json", R"({"theme":"old"})");
        if (c.backup_blocked) {
            fs::create_directory(at("settings.json.bak"));
            write("settings.json.bak/keep", "x");
        }
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // SIGXFSZ is ignored so that going over the size limit makes the write fail with an error
        // instead of ending the process. The previous handler is put back afterwards.
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        if (c.write_limited) {
            rlimit small = before;
            // 8 bytes is less than the serialized new object, so writing the new content fails.
            small.rlim_cur = 8;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        auto saved = shell::save_store_file(at("settings.json"), {{"theme", "new"}});
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
        // A blocked backup still lets the save succeed with the new content. A limited write fails
        // and leaves the old content in place.
        EXPECT_EQ(static_cast<bool>(saved), c.saved);
        EXPECT_EQ(nlohmann::json::parse(read("settings.json"))["theme"], c.content_after);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(root))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        // Only the two names may remain, so no temporary copy survives either failure. In the
        // blocked case .bak is the folder made above.
        EXPECT_EQ(left, (std::vector<std::string>{"settings.json", "settings.json.bak"}));
    }
}

// The file keeps its layout (two-space indents, keys in the order they were first set) and every
// value reads back as it was set, whatever its shape.
TEST_F(StoreFileTest, ValuesReadBackAsSetAndTheFileKeepsItsLayout) {
    // ordered_json keeps keys in insertion order, which is the order the file must keep. The
    // values cover deep nesting, escapes, a control character, non-ASCII text and a large integer.
    const auto values = nlohmann::ordered_json::parse(R"({
        "zeta": {"b": [1, 2.5, -3, [], {}], "a": {"deep": [null, true, false]}},
        "alpha": "Zürich \"quoted\" \\ \u0001 🇩🇪",
        "empty": {},
        "punct": "a,b: {c} [d] \"e\": [1] \\",
        "list": [{"host": "127.0.1.1", "port": 443}, "x"],
        "number": 12345678901234
    })");
    shell::StoreFile file(at("settings.json"), values);
    // Overwriting an existing key keeps its position, while the new key is appended at the end,
    // matching expected built the same way.
    file.set("alpha", "changed in place");
    file.set("added", nlohmann::ordered_json::array({1, {{"k", "v"}}}));
    auto expected = values;
    expected["alpha"] = "changed in place";
    expected["added"] = nlohmann::ordered_json::array({1, {{"k", "v"}}});
    for (const auto& [key, value] : expected.items()) {
        auto got = file.get(key);
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(*got, value) << key;
    }
    EXPECT_EQ(file.snapshot(), expected);
    EXPECT_FALSE(file.get("missing"));
    ASSERT_TRUE(file.save());
    // The file text is exactly dump(2) followed by one newline.
    EXPECT_EQ(read("settings.json"), expected.dump(2) + "\n");
}

TEST_F(StoreFileTest, ChangeDuringASaveKeepsTheFileDirty) {
    shell::StoreFile file(at("settings.json"), nlohmann::ordered_json::object());
    file.set("a", 1);
    ASSERT_TRUE(file.save());
    EXPECT_FALSE(file.dirty());
    // Any set or erase after the save makes the file dirty again.
    file.set("a", 2);
    EXPECT_TRUE(file.erase("a"));
    // erase answers whether the key was there, so the second erase returns false.
    EXPECT_FALSE(file.erase("a"));
    EXPECT_TRUE(file.dirty());
}

TEST(StoreNames, OnlyPlainJsonFileNames) {
    // Valid names end in .json after a non-empty stem. They contain no separator of either kind,
    // no path parts, no leading dot-dot, no whitespace and no control character.
    for (const char* ok : {"settings.json", "secure.json", "a-b_c.1.json"})
        EXPECT_TRUE(shell::valid_store_name(ok)) << ok;
    for (const char* bad :
         {"", ".json", "../secure.json", "/etc/passwd.json", "a/b.json", "settings.txt", "..json",
          "settings.json ", "set\ntings.json", "sub\\x.json"})
        EXPECT_FALSE(shell::valid_store_name(bad)) << bad;
}

}  // namespace
