#pragma once
// A scratch folder for tests of file modes: created fresh under /tmp, removed afterwards, and
// with the usual umask (022) while it lives, so that anything not created owner-only shows.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fakes {

class ScratchFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        old_umask_ = ::umask(022);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmorian-scratch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        ::umask(old_umask_);
    }

    // The permission bits of a path (not followed when it is a link).
    static mode_t mode_of(const std::filesystem::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    std::filesystem::path root;

  private:
    mode_t old_umask_ = 0;
};

}  // namespace fakes
