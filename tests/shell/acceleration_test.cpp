/*
 * Tests for gpu_offered, which decides from a dri folder and a drm sysfs folder whether a usable
 * render device exists. The fixture fakes both: a device node is a one-byte file, and its driver
 * is a symlink at drm/<node>/device/driver. Nodes are added one at a time so that each assertion
 * checks one more case.
 */
#include "shell/acceleration.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// A /dev/dri and a /sys/class/drm of our own: device nodes as plain files, each node's driver as
// the link the kernel makes.
class GpuOffer : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random seed and the test name keep tests and runs from sharing a root.
        root_ =
            fs::temp_directory_path() /
            ("velmorian-dri-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(dri());
        fs::create_directories(drm());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path dri() const { return root_ / "dri"; }
    fs::path drm() const { return root_ / "drm"; }
    void node(const std::string& name, const std::string& driver) {
        std::ofstream(dri() / name).put('\0');
        fs::create_directories(drm() / name / "device");
        // The target under bus/drivers is never created; only the link itself is made.
        fs::create_directory_symlink(root_ / "bus" / "drivers" / driver,
                                     drm() / name / "device" / "driver");
    }

    fs::path root_;
};

TEST_F(GpuOffer, OnlyARenderNodeWithADrawingDriverCounts) {
    // The checks run in order: a missing folder, an empty folder, a primary card node, a render
    // node whose driver is vgem, and finally an amdgpu render node, which is the only case that
    // counts.
    EXPECT_FALSE(shell::gpu_offered(root_ / "missing", drm())) << "no /dev/dri at all";
    EXPECT_FALSE(shell::gpu_offered(dri(), drm())) << "an empty /dev/dri";
    node("card0", "i915");
    EXPECT_FALSE(shell::gpu_offered(dri(), drm())) << "a primary node alone is not for rendering";
    node("renderD128", "vgem");
    EXPECT_FALSE(shell::gpu_offered(dri(), drm())) << "vgem draws nothing";
    node("renderD129", "amdgpu");
    EXPECT_TRUE(shell::gpu_offered(dri(), drm()));
}

TEST_F(GpuOffer, ARenderNodeWhoseDriverCannotBeReadStillCounts) {
    // Some sandboxes hide /sys; the node itself is what the engine opens.
    std::ofstream(dri() / "renderD128").put('\0');
    // The node has no drm entry at all, so its driver cannot be read, and it still counts.
    EXPECT_TRUE(shell::gpu_offered(dri(), drm()));
}

}  // namespace
