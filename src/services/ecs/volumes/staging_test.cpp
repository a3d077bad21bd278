#include "services/ecs/volumes/staging.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/ecs/volumes/volumes.hpp"
#include "test_support/ci.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ecs::volumes {
namespace {
namespace staging_cases {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Whether something is mounted at `path` (by its mount point in this process's mount table).
bool mounted(const fs::path& path) {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == path.string()) return true;
    }
    return false;
}

// A file system's directory "sub" (with a file in it) and, outside it, a host directory with a
// marker file that a link may point at.
class StagingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUORAVIN_REQUIRE_ROOT("binds need a server running as root");
        fs::create_directories(base() / "sub");
        write_file(base() / "sub" / "inside", "file system");
        fs::create_directories(host());
        write_file(host() / "marker", "host");
    }
    fs::path base() const { return scratch.path() / "efs" / "fs-1"; }
    fs::path host() const { return scratch.path() / "host"; }
    fs::path root() const { return scratch.path() / "data" / "ecs" / "volumes"; }

    test_support::TempDirectory scratch;
};

TEST_F(StagingTest, ALinkSwappedInAfterTheOpenIsNotFollowed) {
    fs::path staged;
    {
        StagedBinds binds(root(), "task-1");
        const auto opened = open_root_directory(base(), "/sub");
        staged = binds.bind(opened.get());
        EXPECT_EQ(staged, root() / "task-1" / "0");
        // A workload swaps the checked directory for a link to the host, as the engine would
        // resolve it next.
        fs::rename(base() / "sub", base() / "moved");
        fs::create_directory_symlink(host(), base() / "sub");
        EXPECT_EQ(read_file(staged / "inside"), "file system");
        EXPECT_FALSE(fs::exists(staged / "marker"));
        write_file(staged / "written", "through the bind");
        EXPECT_EQ(read_file(base() / "moved" / "written"), "through the bind");
        EXPECT_FALSE(fs::exists(host() / "written"));
        // Nobody but the server reaches the staged path.
        for (const auto& directory : {root(), root() / "task-1"}) {
            struct stat entry {};
            ASSERT_EQ(::lstat(directory.c_str(), &entry), 0);
            EXPECT_EQ(entry.st_mode & 0777, 0700u) << directory;
        }
        EXPECT_EQ(binds.size(), 1u);
    }
    // Taken down with the task: unmounted, the points gone, what they bound kept.
    EXPECT_FALSE(mounted(staged));
    EXPECT_TRUE(fs::is_empty(root()));
    EXPECT_EQ(read_file(base() / "moved" / "inside"), "file system");
    EXPECT_EQ(read_file(base() / "moved" / "written"), "through the bind");
}

TEST_F(StagingTest, AKilledProcesssBindsGoAndWhatTheyBoundStays) {
    // What a killed process leaves: a bind (stacked twice), an empty point, and a point it made
    // but never mounted a second task's directory for.
    const auto first = root() / "0123" / "0";
    fs::create_directories(first);
    fs::create_directories(root() / "0123" / "1");
    fs::create_directories(root() / "4567" / "0");
    ASSERT_EQ(::mount(base().c_str(), first.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(base().c_str(), first.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_TRUE(mounted(first));
    clear_staging(root());
    EXPECT_FALSE(mounted(first));
    EXPECT_TRUE(fs::exists(root()));
    EXPECT_TRUE(fs::is_empty(root()));
    EXPECT_EQ(read_file(base() / "sub" / "inside"), "file system");
    // Nothing to clear is fine too.
    clear_staging(root());
    clear_staging(scratch.path() / "none");
}

TEST_F(StagingTest, AServerThatMayNotMountRefusesTheVolume) {
    // A child without CAP_SYS_ADMIN stands for a server that does not run as root.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) ::_exit(2);
        data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
        data[CAP_SYS_ADMIN / 32].permitted &= ~(1u << (CAP_SYS_ADMIN % 32));
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
        StagedBinds binds(root(), "task-1");
        const auto opened = open_root_directory(base(), "/sub");
        try {
            binds.bind(opened.get());
        } catch (const AwsError& error) {
            const bool refused = error.code == "UnsupportedOperation" &&
                                 error.message == "EFS volumes require the server to run as root";
            ::_exit(refused && fs::is_empty(root() / "task-1") ? 0 : 3);
        }
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StagedBinds, WithoutARootOrAPlainTaskIdNothingIsBound) {
    test_support::TempDirectory scratch;
    const auto opened = open_root_directory(scratch.path(), "/");
    StagedBinds none;
    StagedBinds escaping(scratch.path() / "v", "../up");
    for (auto* binds : {&none, &escaping}) {
        try {
            binds->bind(opened.get());
            ADD_FAILURE() << "bound";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "InternalFailure");
        }
    }
    EXPECT_FALSE(fs::exists(scratch.path() / "v"));
}

}  // namespace staging_cases
}  // namespace
}  // namespace quoravin::services::ecs::volumes
