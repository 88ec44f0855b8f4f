/*
 * Tests the installed-app scan on an in-memory registry and a scratch folder on disk. The fixture
 * writes files under root and uninstall entries into registry_, and scan() runs
 * list_installed_apps over both with a chosen program rule. The cases cover the name and
 * SystemComponent filters and the ways DisplayIcon and InstallLocation lead to an executable. They
 * also cover sorting and case-insensitive de-duplication across the three uninstall keys. Steam
 * games come from registry paths, library lists and app manifests, including manifests whose
 * folder would lead outside the games folder.
 */
#include "device/installed_apps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fakes/scratch_folder.h"
#include "platform/memory_registry.h"

namespace {

namespace fs = std::filesystem;
using device::InstalledApp;
using device::ProgramRule;
using platform::Hive;
using platform::reg_dword;
using platform::reg_sz;

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstallWow =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Builds registry entries and files under the scratch folder's root for each test.
class InstalledAppsTest : public fakes::ScratchFolder {
  protected:
    // Writes size 'x' bytes unless text is given; text wins, so game() passes size 0.
    fs::path file(const fs::path& relative, std::size_t size = 1, std::string text = {}) {
        auto path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        if (text.empty()) text.assign(size, 'x');
        out << text;
        return path;
    }
    // Creates the sub-key id under the chosen Uninstall key with a DisplayName, and returns it so
    // callers can add further values.
    platform::MemoryRegistry::Node& entry(const std::string& id, const std::string& name,
                                          Hive hive = Hive::LocalMachine,
                                          const char* key = kUninstall) {
        auto& node = registry_.key(hive, std::string(key) + "\\" + id);
        node.values["DisplayName"] = reg_sz(name);
        return node;
    }
    std::vector<InstalledApp> scan(ProgramRule rule = ProgramRule::WindowsExe) {
        return device::list_installed_apps(registry_, rule);
    }
    // Steam's folder as read from HKCU.
    void steam_at(const fs::path& folder) {
        registry_.key(Hive::CurrentUser, "Software\\Valve\\Steam").values["SteamPath"] =
            reg_sz(folder.string());
    }
    // Writes a manifest file into the library's steamapps folder.
    void game(const fs::path& library, const std::string& acf, const std::string& manifest) {
        file(library / "steamapps" / acf, 0, manifest);
    }

    platform::MemoryRegistry registry_;
};

// Matching ignores case, so "UNINSTALL.EXE" counts. "Uninsomnia" counts but "xunins" does not,
// "installer" is found inside "myinstaller", and "set-up" is not taken as setup.
TEST(HelperExe, Words) {
    for (auto name :
         {"unins000.exe", "UNINSTALL.EXE", "Setup.exe", "myinstaller.exe", "crashpad_handler.exe",
          "CrashHandler64.exe", "updater.exe", "helper.exe", "vc_redist.x64.exe", "Uninsomnia.exe"})
        EXPECT_TRUE(device::is_helper_exe(name)) << name;
    for (auto name : {"foo.exe", "game.exe", "xunins.exe", "set-up.exe"})
        EXPECT_FALSE(device::is_helper_exe(name)) << name;
}

// A line yields its first two quoted strings and ignores a third. An empty key, an unquoted value
// or a line that is not a pair fails. Backslashes are kept as written, not unescaped.
TEST(VdfLine, Pairs) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(device::parse_vdf_line("\t\"path\"\t\t\"C:\\\\Games\"").value(),
              P("path", "C:\\\\Games"));
    EXPECT_EQ(device::parse_vdf_line("\"installdir\" \"\"").value(), P("installdir", ""));
    EXPECT_EQ(device::parse_vdf_line("\"a\" \"b\" \"c\"").value(), P("a", "b"));
    EXPECT_FALSE(device::parse_vdf_line("\"\" \"x\""));
    EXPECT_FALSE(device::parse_vdf_line("\"key\" value"));
    EXPECT_FALSE(device::parse_vdf_line("{"));
    EXPECT_FALSE(device::parse_vdf_line(""));
}

// Every entry gets its own exe, appN.exe, so the scan result can be searched by exe to tell which
// names were kept.
TEST_F(InstalledAppsTest, NameFiltersAndSystemComponent) {
    struct Case {
        std::string name;
        std::optional<platform::RegValue> system;
        bool listed;
    } cases[] = {
        {"Graphics Redistributable (x64)", {}, false},
        {"Security Update for Windows", {}, false},
        {"KB5005565", {}, false},
        {" KB5005565", {}, true},  // the "kb" rule looks at the untrimmed start
        {"Some Runtime", {}, false},
        {"Audio DRIVER", {}, false},
        {"Hotfix thing", {}, false},
        {"   ", {}, false},
        {"Hidden", reg_dword(1), false},
        {"Big endian hidden", platform::RegValue{platform::RegType::DwordBigEndian, {0, 0, 0, 1}},
         false},
        {"Text one", reg_sz("1"), true},
        {"Dword zero", reg_dword(0), true},
        {"Eight bytes", platform::RegValue{platform::RegType::Dword, {1, 0, 0, 0, 0, 0, 0, 0}},
         true},
    };
    int n = 0;
    for (auto& c : cases) {
        // Keys app0, app1 and so on follow case order, and the second loop rebuilds the same
        // names.
        auto id = "app" + std::to_string(n++);
        auto& node = entry(id, c.name);
        node.values["DisplayIcon"] = reg_sz("C:\\Apps\\" + id + ".exe");
        // SystemComponent hides an entry only as a 1 in a four-byte DWORD of either byte order;
        // the string "1", a zero and an eight-byte value leave it listed.
        if (c.system) node.values["SystemComponent"] = *c.system;
    }
    auto apps = scan();
    n = 0;
    for (auto& c : cases) {
        auto exe = "app" + std::to_string(n++) + ".exe";
        bool found = std::any_of(apps.begin(), apps.end(), [&](auto& a) { return a.exe == exe; });
        EXPECT_EQ(found, c.listed) << c.name;
    }
}

// DisplayIcon is trimmed and loses surrounding quotes and a trailing comma with an integer index.
// It must then end in .exe in any case, and the display name is trimmed too. Anything else, or a
// helper exe, yields no app, since no InstallLocation is set.
TEST_F(InstalledAppsTest, DisplayIconForms) {
    struct Case {
        std::string icon;
        std::optional<InstalledApp> app;  // nullopt: falls through (no InstallLocation here)
    } cases[] = {
        {"C:\\Apps\\Foo\\foo.exe,0", InstalledApp{"Foo", "foo.exe", "C:\\Apps\\Foo\\foo.exe"}},
        {"C:\\Apps\\Foo\\foo.exe,-101", InstalledApp{"Foo", "foo.exe", "C:\\Apps\\Foo\\foo.exe"}},
        {"\"C:\\Apps\\Foo\\foo.exe\"", InstalledApp{"Foo", "foo.exe", "C:\\Apps\\Foo\\foo.exe"}},
        {"  C:\\Apps\\Foo\\foo.exe , 2 ", InstalledApp{"Foo", "foo.exe", "C:\\Apps\\Foo\\foo.exe"}},
        {"C:\\Apps\\Foo\\FOO.EXE", InstalledApp{"Foo", "FOO.EXE", "C:\\Apps\\Foo\\FOO.EXE"}},
        {"C:/Apps/Foo/foo.exe", InstalledApp{"Foo", "foo.exe", "C:/Apps/Foo/foo.exe"}},
        {"C:\\Apps\\Foo\\foo.ico", std::nullopt},
        {"C:\\Apps\\Foo\\unins000.exe", std::nullopt},
        {"C:\\Apps\\a,b\\foo.exe", InstalledApp{"Foo", "foo.exe", "C:\\Apps\\a,b\\foo.exe"}},
        {"C:\\Apps\\Foo\\foo.exe,abc", std::nullopt},    // not an index: the text stays whole
        {"\"C:\\Apps\\Foo\\foo.exe\",0", std::nullopt},  // the inner closing quote stays
        {"", std::nullopt},
    };
    for (auto& c : cases) {
        platform::MemoryRegistry fresh;
        // A fresh registry for each case, so only this case's entry is scanned.
        registry_ = std::move(fresh);
        entry("x", "  Foo ").values["DisplayIcon"] = reg_sz(c.icon);
        auto apps = scan();
        if (c.app) {
            ASSERT_EQ(apps.size(), 1u) << c.icon;
            EXPECT_EQ(apps[0], *c.app) << c.icon;
        } else {
            EXPECT_TRUE(apps.empty()) << c.icon;
        }
    }
}

// InstallLocation is trimmed and unquoted, then its top-level .exe files are examined. One whose
// stem appears in the name wins; otherwise the first one listed wins, skipping helpers like
// setup.exe. A DisplayIcon that is not an exe falls through to this path.
TEST_F(InstalledAppsTest, InstallLocationChoice) {
    auto folder = root / "foo";
    file("foo/bar.exe");
    file("foo/foo.exe");
    file("foo/setup.exe");
    file("foo/readme.txt");
    file("foo/sub/deep.exe");
    auto pick = [&](const std::string& name, std::string location, const char* icon = nullptr) {
        platform::MemoryRegistry fresh;
        registry_ = std::move(fresh);
        auto& node = entry("x", name);
        node.values["InstallLocation"] = reg_sz(location);
        if (icon) node.values["DisplayIcon"] = reg_sz(icon);
        auto apps = scan();
        return apps.empty() ? std::string("<none>") : apps[0].exe + "|" + apps[0].path;
    };
    // Directory order depends on the filesystem, so the expected first exe is read from the folder
    // rather than fixed.
    auto listed_first = [&] {
        for (auto& e : fs::directory_iterator(folder)) {
            auto n = e.path().filename().string();
            if (n == "bar.exe" || n == "foo.exe") return n;
        }
        return std::string();
    }();
    EXPECT_EQ(pick("Foo Editor", folder.string()), "foo.exe|" + (folder / "foo.exe").string());
    EXPECT_EQ(pick("Something Else", folder.string()),
              listed_first + "|" + (folder / listed_first).string());
    EXPECT_EQ(pick("Foo Editor", " \"" + folder.string() + "\" "),
              "foo.exe|" + (folder / "foo.exe").string());
    EXPECT_EQ(pick("Foo Editor", folder.string(), "C:\\x\\foo.ico"),
              "foo.exe|" + (folder / "foo.exe").string());
    // A missing folder, an empty location and a folder with no exe all give no app.
    EXPECT_EQ(pick("Foo", (root / "missing").string()), "<none>");
    EXPECT_EQ(pick("Foo", ""), "<none>");
    file("empty/readme.txt");
    EXPECT_EQ(pick("Foo", (root / "empty").string()), "<none>");
    // A two-letter stem never matches by name.
    file("qt/zz.exe");
    file("qt/qt.exe");
    // Takes the first entry listed, which is one of the two exe files.
    auto first_qt = fs::directory_iterator(root / "qt")->path().filename().string();
    EXPECT_EQ(pick("qt tools", (root / "qt").string()),
              first_qt + "|" + (root / "qt" / first_qt).string());
}

// Results sort by lower-cased name, and "Same" and "same" then sort by lower-cased exe, eta before
// zeta. The three dup entries share one exe when case is ignored. Only the HKLM native one
// remains, although the WOW6432Node entry was written first.
TEST_F(InstalledAppsTest, OrderDeduplicationAndKeysAcrossHives) {
    entry("b", "beta").values["DisplayIcon"] = reg_sz("C:\\b\\b.exe");
    entry("a", "Alpha").values["DisplayIcon"] = reg_sz("C:\\a\\a.exe");
    entry("a2", "alpha2", Hive::CurrentUser).values["DisplayIcon"] = reg_sz("C:\\a\\a2.exe");
    // Same exe name ignoring case: the first key (HKLM) wins over WOW6432Node and HKCU.
    entry("dup1", "Dup Wow", Hive::LocalMachine, kUninstallWow).values["DisplayIcon"] =
        reg_sz("C:\\w\\DUP.exe");
    entry("dup0", "Dup Native").values["DisplayIcon"] = reg_sz("C:\\n\\dup.exe");
    entry("dup2", "Dup User", Hive::CurrentUser).values["DisplayIcon"] = reg_sz("C:\\u\\Dup.exe");
    // Equal lower-cased names keep the order of their lower-cased exe.
    entry("s2", "same").values["DisplayIcon"] = reg_sz("C:\\s\\zeta.exe");
    entry("s1", "Same").values["DisplayIcon"] = reg_sz("C:\\s\\eta.exe");
    // Sub-key names that are not valid UTF-16 are skipped; the enumeration goes on.
    auto& bad = platform::MemoryRegistry::child(registry_.key(Hive::LocalMachine, kUninstall),
                                                std::u16string(1, char16_t(0xD800)));
    bad.values["DisplayName"] = reg_sz("Broken");
    bad.values["DisplayIcon"] = reg_sz("C:\\x\\broken.exe");
    entry("later", "Zed").values["DisplayIcon"] = reg_sz("C:\\z\\zed.exe");

    auto apps = scan();
    std::vector<std::string> got;
    for (auto& a : apps) got.push_back(a.name + ":" + a.exe);
    EXPECT_EQ(got, (std::vector<std::string>{"Alpha:a.exe", "alpha2:a2.exe", "beta:b.exe",
                                             "Dup Native:dup.exe", "Same:eta.exe", "same:zeta.exe",
                                             "Zed:zed.exe"}));
    // JSON fields come in the order name, exe, path.
    EXPECT_EQ(device::to_json(apps)[0].dump(),
              R"({"name":"Alpha","exe":"a.exe","path":"C:\\a\\a.exe"})");
}

TEST_F(InstalledAppsTest, SteamGamesByNameMatchSizeAndDepth) {
    auto steam = root / "Steam";
    auto common = steam / "steamapps" / "common";
    // The exe named like the game, skyracer.exe, wins over a larger helper in a deeper folder.
    file(common / "SkyRacer" / "skyracer.exe", 10);
    file(common / "SkyRacer" / "bin" / "win64" / "skyracer_helper.exe", 999);
    // Lines may end in CRLF, and of two name lines the first is used.
    game(steam, "appmanifest_1.acf",
         "\"AppState\"\n{\n\t\"name\"\t\t\"Sky Racer\"\r\n\t\"installdir\"\t\t\"SkyRacer\"\n"
         "\t\"name\"\t\t\"Other\"\n}\n");
    // No name match: the largest candidate; of equal sizes the one met later.
    file(common / "Mystery" / "a" / "one.exe", 50);
    file(common / "Mystery" / "b" / "two.exe", 50);
    file(common / "Mystery" / "small.exe", 5);
    game(steam, "appmanifest_2.acf", "\"installdir\" \"Mystery\"\n\"name\" \"The Box\"\n");
    // Deeper than two levels below the game folder: never found.
    file(common / "Deep" / "l1" / "l2" / "l3" / "deep.exe", 5);
    game(steam, "appmanifest_3.acf", "\"installdir\" \"Deep\"\n");
    // Missing installdir, missing folder: skipped.
    game(steam, "appmanifest_4.acf", "\"name\" \"Ghost\"\n");
    game(steam, "appmanifest_5.acf", "\"installdir\" \"Nowhere\"\n");
    // Only installdir: the name comes from it, the key from its letters and digits.
    file(common / "Road-Trip 2" / "roadtrip2.exe", 1);
    // The name match beats the larger zzz.exe.
    file(common / "Road-Trip 2" / "zzz.exe", 100);
    // The manifest file name matches in any case.
    game(steam, "APPMANIFEST_6.ACF", "\"installdir\" \"Road-Trip 2\"\n");
    steam_at(steam);

    auto apps = scan();
    std::map<std::string, std::string> by_name;
    for (auto& a : apps) by_name[a.name] = a.exe;
    EXPECT_EQ(by_name["Sky Racer"], "skyracer.exe");
    std::vector<device::ExeCandidate> mystery;
    // Called directly from depth 0 to learn which of the two equal-size files the scan meets
    // later, since directory order varies.
    device::find_main_exe(common / "Mystery", 0, mystery, ProgramRule::WindowsExe);
    ASSERT_EQ(mystery.size(), 3u);
    std::string later_of_equal;
    for (auto& c : mystery)
        if (c.size == 50) later_of_equal = c.file_name;
    EXPECT_EQ(by_name["The Box"], later_of_equal);
    EXPECT_EQ(by_name.count("Deep"), 0u);
    EXPECT_EQ(by_name.count("Ghost"), 0u);
    EXPECT_EQ(by_name["Road-Trip 2"], "roadtrip2.exe");
    // Sky Racer, The Box and Road-Trip 2; Deep, Ghost and Nowhere give nothing.
    EXPECT_EQ(apps.size(), 3u);
}

TEST_F(InstalledAppsTest, SteamManifestsNamingAFolderOutsideTheGamesFolderAreSkipped) {
    // A game's folder is one name under steamapps/common; a manifest cannot send the scan
    // elsewhere on the disk.
    auto steam = root / "Steam";
    file(root / "Outside" / "outside.exe", 10);
    file(steam / "steamapps" / "common" / "Fine" / "fine.exe", 10);
    game(steam, "appmanifest_1.acf", "\"installdir\" \"Fine\"\n");
    // Manifest 1 is taken, so the escaping ones are numbered from 2.
    int n = 2;
    // An absolute path, parent-directory steps with either separator, and a climb out through a
    // valid folder are each rejected.
    for (const std::string& dir :
         {(root / "Outside").string(), std::string("../../../Outside"),
          std::string("Fine/../../../../Outside"), std::string(".."), std::string("..\\..\\..")}) {
        const auto id = std::to_string(n++);
        game(steam, "appmanifest_" + id + ".acf",
             "\"installdir\" \"" + dir + "\"\n\"name\" \"Escape " + id + "\"\n");
    }
    steam_at(steam);

    const auto apps = scan();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].exe, "fine.exe");
}

TEST_F(InstalledAppsTest, SteamLibrariesAndCaseDuplicates) {
    auto steam = root / "Steam";
    auto extra = root / "Lib2";
    fs::create_directories(extra / "steamapps");
    // The library list names the Steam folder, a second library and a folder that does not exist,
    // which adds nothing.
    file(steam / "steamapps" / "libraryfolders.vdf", 0,
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
             "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + extra.string() +
             "\"\r\n\t}\n\t\"2\" { \"path\" \"" + (root / "gone").string() + "\" }\n}\n");
    file(extra / "steamapps" / "common" / "Far" / "far.exe", 3);
    game(extra, "appmanifest_9.acf", "\"installdir\" \"Far\"\n\"name\" \"Far Away\"\n");
    file(steam / "steamapps" / "common" / "G" / "game.exe", 3);
    game(steam, "appmanifest_7.acf", "\"installdir\" \"G\"\n\"name\" \"Game From Steam\"\n");
    // This registry entry and Steam's game.exe share an exe when case is ignored; the result keeps
    // the registry one, "Game Installed".
    entry("g", "Game Installed").values["DisplayIcon"] = reg_sz("C:\\G\\Game.exe");
    // HKCU's SteamPath names no folder: the HKLM values decide, WOW6432Node first.
    registry_.key(Hive::CurrentUser, "Software\\Valve\\Steam").values["SteamPath"] =
        reg_sz((root / "nope").string());
    registry_.key(Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam").values["InstallPath"] =
        reg_sz(steam.string());

    auto apps = scan();
    std::vector<std::string> got;
    for (auto& a : apps) got.push_back(a.name + ":" + a.exe);
    EXPECT_EQ(got, (std::vector<std::string>{"Far Away:far.exe", "Game Installed:Game.exe"}));
}

// Under ExeOrExecutable, a file without an extension counts if it has an execute bit; notes is
// written without one and is dropped.
TEST_F(InstalledAppsTest, LinuxRuleTakesExecutablesWithoutExtension) {
    auto program = file("bin/editor", 10);
    ::chmod(program.c_str(), 0755);
    auto plain = file("bin/notes", 10);
    entry("e", "Editor").values["DisplayIcon"] = reg_sz(program.string());
    entry("n", "Notes").values["DisplayIcon"] = reg_sz(plain.string());
    // WindowsExe wants the .exe ending, so neither file qualifies.
    EXPECT_TRUE(scan(ProgramRule::WindowsExe).empty());
    auto apps = scan(ProgramRule::ExeOrExecutable);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0], (InstalledApp{"Editor", "editor", program.string()}));
}

}  // namespace
