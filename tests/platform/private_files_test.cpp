/*
 * Checks the private-file helpers inside a fresh scratch folder whose umask is 022, so anything
 * not made owner-only would show as 0755 or 0644. It covers folders, an append-only log, fresh
 * temp folders and executables written for the updater, including refusal to follow links or reuse
 * existing paths.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fakes/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using PrivateFiles = fakes::ScratchFolder;

TEST_F(PrivateFiles, FoldersAreCreatedOwnerOnlyAndOursAreNarrowed) {
    // A missing folder and its missing parents.
    ASSERT_TRUE(platform::make_private_folder(root / "a" / "b" / "c"));
    // Each created parent is 0700 too, not only the last folder; umask 022 alone would give 0755.
    EXPECT_EQ(mode_of(root / "a"), 0700u);
    EXPECT_EQ(mode_of(root / "a" / "b" / "c"), 0700u);

    // A folder an earlier version left open to others; its parent is not ours to change.
    fs::create_directories(root / "share" / "app");
    ::chmod((root / "share").c_str(), 0755);
    ::chmod((root / "share" / "app").c_str(), 0755);
    // An existing 0755 folder is narrowed to 0700 while its parent keeps 0755.
    ASSERT_TRUE(platform::make_private_folder(root / "share" / "app"));
    EXPECT_EQ(mode_of(root / "share" / "app"), 0700u);
    EXPECT_EQ(mode_of(root / "share"), 0755u);

    std::ofstream(root / "file") << "x";
    auto refused = platform::make_private_folder(root / "file");
    ASSERT_FALSE(refused);
    // The error is the system's message for ENOTDIR.
    EXPECT_EQ(refused.error(), "Not a directory");
}

TEST_F(PrivateFiles, LogFileIsOwnerOnlyAppendOnlyAndCloseOnExec) {
    const auto earlier = root / "earlier.log";
    std::ofstream(earlier) << "before\n";
    ::chmod(earlier.c_str(), 0644);

    // Covers a log that does not exist yet and one that was 0644; both must end 0600.
    for (const auto& file : {root / "new.log", earlier}) {
        auto fd = platform::open_private_log(file);
        ASSERT_TRUE(fd) << fd.error();
        EXPECT_EQ(mode_of(file), 0600u) << file;
        EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC) << file;
        ASSERT_EQ(::write(fd->get(), "after\n", 6), 6);
    }
    std::stringstream text;
    text << std::ifstream(earlier).rdbuf();
    // The old content stays and the write lands after it, so opening neither truncates nor
    // overwrites.
    EXPECT_EQ(text.str(), "before\nafter\n");

    // The link's target does not exist. Refusing it without creating the target shows the link is
    // not followed.
    fs::create_symlink(root / "elsewhere.log", root / "link.log");
    EXPECT_FALSE(platform::open_private_log(root / "link.log"));
    EXPECT_FALSE(fs::exists(root / "elsewhere.log"));
}

// The updater's download goes into a fresh owner-only folder, into a file nobody can have put
// there first.
TEST_F(PrivateFiles, InstallerFolderAndFileAreFreshAndOwnerOnly) {
    auto folder = platform::make_private_temp_folder(root, "update-");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->parent_path(), root);
    EXPECT_TRUE(folder->filename().string().starts_with("update-"));
    EXPECT_EQ(mode_of(*folder), 0700u);
    // A second call with the same prefix gets a new, distinct folder.
    auto second = platform::make_private_temp_folder(root, "update-");
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*second, *folder);
    // A missing parent is not created, and the call fails.
    EXPECT_FALSE(platform::make_private_temp_folder(root / "missing", "update-"));

    const auto installer = *folder / "setup";
    auto file = platform::create_private_executable(installer);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(mode_of(installer), 0700u);
    EXPECT_TRUE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC);
    const std::string body(100000, 'x');
    // Writes all 100000 bytes and flushes them before the size is checked.
    ASSERT_TRUE(platform::write_all(*file, body));
    ASSERT_TRUE(platform::sync_to_disk(*file));
    EXPECT_EQ(fs::file_size(installer), body.size());

    // Something already there, a link included, is never written through.
    EXPECT_FALSE(platform::create_private_executable(installer));
    // A dangling link must neither be opened nor have its target created.
    fs::create_symlink(root / "elsewhere", *folder / "link");
    EXPECT_FALSE(platform::create_private_executable(*folder / "link"));
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
}

}  // namespace
