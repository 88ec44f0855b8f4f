/*
 * Checks the rotating log file sink. It must create its folder as 0700 and its file as 0600, keep
 * the file open with close-on-exec, and rotate into a single numbered backup when the size limit
 * is reached. After rotation the backup and the current file, read in that order, must end the
 * full log exactly, with no record split or missing. It also checks that a folder and file left
 * with wider modes are narrowed, and that the earlier content is appended to rather than
 * truncated. The scratch folder fixture supplies root and mode_of.
 */
#include "shell/facilities/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fakes/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file. If the file cannot be opened the insertion fails and the result is empty.
std::string read_text(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// The open flags the kernel reports for this process's descriptor of `file`, or -1.
long open_flags_of(const fs::path& file) {
    // Walks this process's descriptors and compares each link target with file. A descriptor that
    // closes during the walk makes read_symlink fail, which gives an empty path, so it is skipped.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != file) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string key; info >> key;) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                // fdinfo reports the flags in octal, so they are parsed in base 8.
                return std::stol(octal, nullptr, 8);
            }
        }
    }
    return -1;
}

using LogFile = fakes::ScratchFolder;

TEST_F(LogFile, OwnerOnlyCloseOnExecAndRotatedWithoutLosingARecord) {
    const auto file = root / "logs" / "Velmorian.log";
    // The limit is 100 bytes, which is the bound the size checks below assert. The "%v" pattern
    // writes only the message, so each line's length is known exactly.
    auto sink = std::make_shared<shell::LogFileSink>(file, 100);
    sink->set_pattern("%v");
    spdlog::logger logger("test", sink);
    EXPECT_EQ(mode_of(root / "logs"), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    const long flags = open_flags_of(file);
    ASSERT_NE(flags, -1) << "the sink holds the file open";
    EXPECT_TRUE(flags & O_CLOEXEC);

    std::string all;
    // With their newlines the twelve lines come to 10×16 + 2×17 = 194 bytes. That is more than the
    // 100-byte limit, so at least one rotation must happen.
    for (int i = 0; i < 12; ++i) {
        const std::string record = "record number " + std::to_string(i);  // 16 or 17 bytes
        logger.info("{}", record);
        all += record + "\n";
    }
    const auto backup = root / "logs" / "Velmorian.1.log";
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(mode_of(backup), 0600u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_LE(fs::file_size(file), 100u);
    EXPECT_LE(fs::file_size(backup), 100u);
    // The two files hold the newest records, in order, each record whole.
    const std::string kept = read_text(backup) + read_text(file);
    // kept being a suffix of all means the backup's records run straight on into the current
    // file's. Because kept is over 100 bytes, the backup contributes content and is not empty.
    EXPECT_TRUE(all.ends_with(kept)) << kept;
    EXPECT_TRUE(kept.ends_with("record number 11\n")) << kept;
    EXPECT_GT(kept.size(), 100u);
}

TEST_F(LogFile, FolderAndFileLeftOpenByAnEarlierRunAreNarrowed) {
    fs::create_directories(root / "logs");
    ::chmod((root / "logs").c_str(), 0755);
    const auto file = root / "logs" / "Velmorian.log";
    std::ofstream(file) << "earlier\n";
    ::chmod(file.c_str(), 0644);

    // A 40000-byte limit keeps rotation out of this test.
    auto sink = std::make_shared<shell::LogFileSink>(file, 40000);
    sink->set_pattern("%v");
    spdlog::logger("test", sink).info("later");
    EXPECT_EQ(mode_of(root / "logs"), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    // The earlier text comes first, so the sink appended to the existing file.
    EXPECT_EQ(read_text(file), "earlier\nlater\n");
}

}  // namespace
