/*
 * Exercises path checking and the root directory object against a real scratch directory per test,
 * planting links, stray files and a tmpfs to see what is refused, skipped or counted. Expected
 * failures are compared as whole refusals (code, message, status), so a 403 for a link cannot pass
 * for the general 500. After many refusals a test also looks at the disk, because a call that
 * throws must not have created, moved or deleted anything first. The umask and mount guards change
 * state of the process or host, and rely on scope order to put it back.
 */
#include "services/efs/host.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::efs::runtime {
namespace {

namespace fs = std::filesystem;
using test_support::outcome_line;
using test_support::Refusal;
using test_support::refusal_of;
using test_support::TempDirectory;
using test_support::write_file;

// Shared by the whole suite: `links` is the answer to a symlink, `failed` the one `io` gives for
// other host failures. Choosing between them in an assertion also pins which check fired first.
const Refusal links{"AccessDenied", "Symlinks are prohibited in EFS paths", 403};
const Refusal failed{"InternalFailure", "EFS filesystem operation failed", 500};

// Uses lstat, so a link would show its own mode and not its target's. The 07777 mask keeps the
// setuid, setgid and sticky bits, so a stray one makes a comparison with 0755 fail.
unsigned mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Sets the process umask for one test and puts the previous one back.
class Umask {
  public:
    // umask() sets the new mask and returns the old one in a single call, which is the only
    // portable way to learn it. The mask belongs to the process, so it affects every thread while
    // the guard lives.
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    // A copy would put the previous mask back a second time, possibly after a later guard had set
    // its own.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t previous_;
};

TEST(EfsHost, IoDropsTheHostError) {
    const auto error = io();
    EXPECT_EQ((Refusal{error.code, error.message, error.status}), failed);
}

TEST(EfsHost, RelativeKeepsNormalComponents) {
    // A refusal is expected as "code: message", a success as the plain path. The two NUL cases
    // pass a length, since a string built from the bare literal would end at the NUL. "/../"
    // followed by a NUL breaks both rules and expects "Invalid path", because the NUL is looked
    // for before any component is split off. "..." is an ordinary name.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"/", ""},
        {"", ""},
        {".", ""},
        {"./a//b", "a/b"},
        {"/data/x/", "data/x"},
        {"a/.../b", "a/.../b"},
        {"/data/../etc", "BadRequest: Path traversal is prohibited"},
        {"..", "BadRequest: Path traversal is prohibited"},
        {std::string("/a\0b", 4), "BadRequest: Invalid path"},
        {std::string("/../\0", 5), "BadRequest: Invalid path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_line([&] { return relative(c.text).string(); }), c.expected) << c.text;
    }
}

TEST(EfsHost, SafePathRefusesLinksOnThePathAndAbove) {
    const TempDirectory temp;
    fs::create_directory(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "link");
    write_file(temp / "real" / "file", "x");
    fs::create_symlink(temp / "real" / "file", temp / "real" / "file-link");

    // Neither call may throw: missing components are passed over, and a regular file is accepted
    // because only links are refused.
    safe_path(temp / "real" / "missing" / "deeper");
    safe_path(temp / "real" / "file");
    // lstat on the full path follows the link in the middle and reports ENOENT, so the refusal
    // comes only once the climb towards "/" reaches `link` itself.
    EXPECT_EQ(refusal_of([&] { safe_path(temp / "link" / "missing" / "deeper"); }), links);
    EXPECT_EQ(refusal_of([&] { safe_path(temp / "link"); }), links);
    EXPECT_EQ(refusal_of([&] { safe_path(temp / "real" / "file-link"); }), links);
    // A path below a regular file gives ENOTDIR, not ENOENT, so it counts as a host failure and
    // not as a missing component.
    EXPECT_EQ(refusal_of([&] { safe_path(temp / "real" / "file" / "below"); }), failed);
}

TEST(EfsHost, RootRefusesColonsAndLinks) {
    const TempDirectory temp;
    fs::create_directory(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "link");
    EXPECT_EQ(refusal_of([&] { Root root(temp / "a:b" / "efs"); }),
              (Refusal{"InternalFailure", "EFS root must not contain ':'", 500}));
    // The colon is looked for before any directory is made, so not even the first component is
    // left behind.
    EXPECT_FALSE(fs::exists(temp / "a:b"));
    EXPECT_EQ(refusal_of([&] { Root root(temp / "link" / "efs"); }), links);
    EXPECT_EQ(refusal_of([&] { Root root(temp / "link"); }), links);
    // The link check also runs before creation; otherwise `efs` would have appeared inside the
    // link's target.
    EXPECT_FALSE(fs::exists(temp / "real" / "efs"));

    const Root root(temp / "real" / "." / "efs");
    EXPECT_EQ(root.path(), fs::canonical(temp / "real" / "efs"));
    EXPECT_EQ(root.directory("us-east-1", "fs-1"), root.path() / "us-east-1" / "fs-1");
    // A link planted above the root later makes every call fail.
    fs::rename(temp / "real", temp / "moved");
    // The descriptor held by `root` still refers to the moved directory, but each call first runs
    // `safe_path` on the stored path, and that now climbs through a link.
    fs::create_directory_symlink(temp / "moved", temp / "real");
    EXPECT_EQ(refusal_of([&] { root.make_backing("us-east-1", "fs-1"); }), links);
    EXPECT_EQ(refusal_of([&] { root.tombstones(); }), links);
}

TEST(EfsHost, DirectoriesAreMadeExactly0755WhateverTheUmask) {
    // The two masks catch different mistakes. Directories start as 0700, so under mask 0 a missing
    // fchmod would leave 0700; under 077 a plain mkdir with 0755 would also end as 0700.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        const TempDirectory temp;
        // Declared before `root`, since the constructor already makes `data` and `efs` under this
        // mask.
        const Umask umask(mask);
        const Root root(temp / "data" / "efs");
        EXPECT_EQ(mode_of(temp / "data"), 0755u) << mask;
        EXPECT_EQ(mode_of(temp / "data" / "efs"), 0755u) << mask;
        EXPECT_TRUE(root.make_backing("us-east-1", "fs-1"));
        EXPECT_EQ(mode_of(root.path() / "us-east-1"), 0755u) << mask;
        EXPECT_EQ(mode_of(root.directory("us-east-1", "fs-1")), 0755u) << mask;
        EXPECT_TRUE(root.backing_exists("us-east-1", "fs-1"));
    }
}

TEST(EfsHost, MakeBackingMakesNothingWhereSomethingStands) {
    const TempDirectory temp;
    const Root root(temp / "efs");
    const auto region = root.path() / "us-east-1";
    fs::create_directory(region);
    fs::create_directory(temp / "outside");
    write_file(region / "fs-file", "x");
    fs::create_directory(region / "fs-dir");
    // The target does not exist, yet mkdirat answers EEXIST for the link itself. Had the link been
    // followed, `nowhere` would have been created.
    fs::create_symlink(temp / "nowhere", region / "fs-dangling");
    fs::create_directory_symlink(temp / "outside", region / "fs-link");
    for (const char* id : {"fs-file", "fs-dir", "fs-dangling", "fs-link"}) {
        EXPECT_FALSE(root.make_backing("us-east-1", id)) << id;
    }
    EXPECT_TRUE(fs::is_regular_file(region / "fs-file"));
    EXPECT_FALSE(fs::exists(temp / "nowhere"));
    EXPECT_TRUE(fs::is_empty(temp / "outside"));

    fs::create_directory_symlink(temp / "outside", root.path() / "eu-west-1");
    // One level up the answer differs: a link at the file system's own name is merely "something
    // stands there" (false), while a link as the region must be walked through and is refused.
    EXPECT_EQ(refusal_of([&] { root.make_backing("eu-west-1", "fs-1"); }), links);
    EXPECT_TRUE(fs::is_empty(temp / "outside"));
    // The id holds a "/", so the name check rejects it before the region is opened.
    EXPECT_EQ(refusal_of([&] { root.make_backing("us-east-1", "../x"); }), failed);
}

TEST(EfsHost, BackingExists) {
    const TempDirectory temp;
    const Root root(temp / "efs");
    ASSERT_TRUE(root.make_backing("us-east-1", "fs-dir"));
    write_file(root.path() / "us-east-1" / "fs-file", "x");
    // A regular file standing where a region is expected: nothing can be below it, so the answer
    // is false and not a failure.
    write_file(root.path() / "eu-west-1", "x");
    fs::create_directory_symlink(root.directory("us-east-1", "fs-dir"),
                                 root.directory("us-east-1", "fs-link"));
    fs::create_directory_symlink(root.path() / "us-east-1", root.path() / "us-west-2");
    EXPECT_TRUE(root.backing_exists("us-east-1", "fs-dir"));
    EXPECT_FALSE(root.backing_exists("us-east-1", "fs-missing"));
    EXPECT_FALSE(root.backing_exists("us-east-1", "fs-file"));
    EXPECT_FALSE(root.backing_exists("ap-south-1", "fs-dir"));
    EXPECT_FALSE(root.backing_exists("eu-west-1", "fs-dir"));
    EXPECT_EQ(refusal_of([&] { root.backing_exists("us-east-1", "fs-link"); }), links);
    // The region is a link to a real region that does hold `fs-dir`, so following it would have
    // answered true.
    EXPECT_EQ(refusal_of([&] { root.backing_exists("us-west-2", "fs-dir"); }), links);
}

TEST(EfsHost, SizeCountsFilesAndLinksOwnLengths) {
    const TempDirectory temp;
    const Root root(temp / "efs");
    ASSERT_TRUE(root.make_backing("us-east-1", "fs-1"));
    const auto backing = root.directory("us-east-1", "fs-1");
    write_file(backing / "ten", "0123456789");
    fs::create_directory(backing / "empty");
    // Only the ten bytes of `ten` count. The directory `empty` adds nothing, although the host may
    // report a nonzero size for it.
    EXPECT_EQ(root.size("us-east-1", "fs-1"), 10u);

    fs::create_directories(temp / "outside" / "inner");
    write_file(temp / "outside" / "big", std::string(1000, 'x'));
    write_file(temp / "outside" / "inner" / "big", std::string(1000, 'x'));
    const std::string file_target = (temp / "outside" / "big").string();
    const std::string dir_target = (temp / "outside").string();
    fs::create_directories(backing / "a" / "b");
    write_file(backing / "a" / "b" / "five", "01234");
    fs::create_symlink(file_target, backing / "a" / "to-file");
    fs::create_directory_symlink(dir_target, backing / "a" / "b" / "to-dir");
    // 10 + 5 bytes of regular files make 15, and each link adds the length of the target path it
    // stores. Following either link would bring in at least one of the 1000-byte files.
    EXPECT_EQ(root.size("us-east-1", "fs-1"), 15u + file_target.size() + dir_target.size());

    EXPECT_EQ(refusal_of([&] { root.size("us-east-1", "fs-missing"); }), failed);
    fs::create_directory_symlink(backing, root.directory("us-east-1", "fs-link"));
    EXPECT_EQ(refusal_of([&] { root.size("us-east-1", "fs-link"); }), links);
}

TEST(EfsHost, EntombRestoreAndRemoveNeverFollowLinks) {
    const TempDirectory temp;
    const Root root(temp / "efs");
    ASSERT_TRUE(root.make_backing("us-east-1", "fs-1"));
    const auto backing = root.directory("us-east-1", "fs-1");
    fs::create_directories(backing / "a" / "b");
    write_file(backing / "a" / "b" / "f", "x");
    write_file(backing / "top", "x");
    fs::create_directories(temp / "outside" / "inner");
    write_file(temp / "outside" / "kept", "x");
    write_file(temp / "outside" / "inner" / "kept", "x");
    fs::create_directory_symlink(temp / "outside", backing / "a" / "to-outside");
    fs::create_symlink(temp / "outside" / "kept", backing / "to-file");

    const auto tombstone = root.entomb("us-east-1", "fs-1", "1111-2222");
    EXPECT_EQ(tombstone, ".deleted-1111-2222");
    EXPECT_FALSE(root.backing_exists("us-east-1", "fs-1"));
    EXPECT_TRUE(fs::is_regular_file(root.path() / tombstone / "a" / "b" / "f"));
    EXPECT_EQ(root.tombstones(), std::vector<std::string>{tombstone});

    root.restore(tombstone, "us-east-1", "fs-1");
    EXPECT_TRUE(fs::is_regular_file(backing / "a" / "b" / "f"));
    EXPECT_TRUE(root.tombstones().empty());
    // A second tombstone never replaces a directory that stands in the way.
    const auto again = root.entomb("us-east-1", "fs-1", "3333");
    // The directory in the way is deliberately empty: a plain rename may replace an empty
    // directory, so only the no-replace flag makes the restore below fail.
    ASSERT_TRUE(root.make_backing("us-east-1", "fs-1"));
    EXPECT_EQ(refusal_of([&] { root.restore(again, "us-east-1", "fs-1"); }), failed);
    EXPECT_TRUE(fs::is_directory(root.path() / again / "a"));

    root.remove_tree(again);
    EXPECT_FALSE(fs::exists(root.path() / again));
    EXPECT_TRUE(fs::is_regular_file(temp / "outside" / "kept"));
    EXPECT_TRUE(fs::is_regular_file(temp / "outside" / "inner" / "kept"));
    EXPECT_TRUE(root.tombstones().empty());

    // With two components, only the last is removed; the region above it is opened to reach it and
    // must remain.
    root.remove_tree(fs::path("us-east-1") / "fs-1");
    EXPECT_FALSE(fs::exists(backing));
    EXPECT_TRUE(fs::is_directory(root.path() / "us-east-1"));
}

TEST(EfsHost, RemoveTreeRefusals) {
    const TempDirectory temp;
    const Root root(temp / "efs");
    fs::create_directory(temp / "outside");
    write_file(temp / "outside" / "kept", "x");
    fs::create_directory_symlink(temp / "outside", root.path() / ".deleted-link");
    EXPECT_EQ(refusal_of([&] { root.remove_tree(".deleted-link"); }), links);
    // Here the link is not the last component, so it is refused while opening the directory above
    // the tree, by a different check from the call before.
    EXPECT_EQ(refusal_of([&] { root.remove_tree(fs::path(".deleted-link") / "x"); }), links);
    // In order: two paths that name no component and so would mean the root itself, a step
    // upwards, an absolute path, and a missing entry.
    for (const fs::path& bad : {fs::path(""), fs::path("."), fs::path("../outside"),
                                fs::path(temp / "outside"), fs::path(".deleted-missing")}) {
        EXPECT_EQ(refusal_of([&] { root.remove_tree(bad); }), failed) << bad;
    }
    EXPECT_TRUE(fs::is_regular_file(temp / "outside" / "kept"));
    EXPECT_TRUE(fs::is_directory(root.path()));
}

TEST(EfsHost, EntombRefusesALinkedBacking) {
    const TempDirectory temp;
    const Root root(temp / "efs");
    fs::create_directories(root.path() / "us-east-1");
    fs::create_directory(temp / "outside");
    fs::create_directory_symlink(temp / "outside", root.directory("us-east-1", "fs-1"));
    EXPECT_EQ(refusal_of([&] { root.entomb("us-east-1", "fs-1", "u"); }), links);
    EXPECT_EQ(refusal_of([&] { root.entomb("us-east-1", "fs-2", "u"); }), failed);
    // `fs-1` is still a link, yet the general failure is expected: the "/" in the tombstone name
    // is rejected before the backing is looked at.
    EXPECT_EQ(refusal_of([&] { root.entomb("us-east-1", "fs-1", "../u"); }), failed);
    EXPECT_TRUE(fs::is_symlink(root.directory("us-east-1", "fs-1")));
}

TEST(EfsHost, ListsTombstonesAndBackingDirectories) {
    const TempDirectory temp;
    const Root root(temp / "efs");
    // Created in reverse order, so the sorted result below does not simply mirror creation.
    for (const char* id : {"fs-b", "fs-a"}) ASSERT_TRUE(root.make_backing("us-east-1", id));
    ASSERT_TRUE(root.make_backing("eu-west-1", "fs-c"));
    write_file(root.path() / "eu-west-1" / "stray-file", "x");
    fs::create_directory_symlink(root.directory("us-east-1", "fs-a"),
                                 root.directory("eu-west-1", "fs-link"));
    fs::create_directory_symlink(root.path() / "us-east-1", root.path() / "linked-region");
    fs::create_directory(root.path() / ".deleted-2");
    // Without the prefix check this would be listed as the backing ".deleted-1:inside".
    fs::create_directories(root.path() / ".deleted-1" / "inside");
    write_file(root.path() / "stray", "x");
    EXPECT_EQ(root.backing_keys(),
              (std::vector<std::string>{"eu-west-1:fs-c", "us-east-1:fs-a", "us-east-1:fs-b"}));
    EXPECT_EQ(root.tombstones(), (std::vector<std::string>{".deleted-1", ".deleted-2"}));
}

// A tmpfs mounted inside a file system for one test; skips the test where mounting is not
// permitted.
class MountedTmpfs {
  public:
    explicit MountedTmpfs(const fs::path& target) : target_(target) {
        fs::create_directories(target_);
        // Mounting needs privilege, so the result is stored for the test to ask about and not
        // asserted.
        mounted_ = ::mount("quoravin-efs-test", target_.c_str(), "tmpfs", 0, nullptr) == 0;
    }
    ~MountedTmpfs() {
        // Unmounts by path, so the mount must be back at `target_` when the guard ends. MNT_DETACH
        // lets it go even while something still holds it open.
        if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;
    bool mounted() const { return mounted_; }

  private:
    fs::path target_;
    bool mounted_ = false;
};

TEST(EfsHost, NeverCrossesAMount) {
    const TempDirectory temp;
    const Root root(temp / "efs");
    ASSERT_TRUE(root.make_backing("us-east-1", "fs-1"));
    const auto backing = root.directory("us-east-1", "fs-1");
    write_file(backing / "three", "012");
    // Declared after `temp`, so it is destroyed first and the tmpfs is gone before the scratch
    // directory is cleaned up.
    const MountedTmpfs mount(backing / "sub" / "mnt");
    if (!mount.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    write_file(backing / "sub" / "mnt" / "kept", std::string(100, 'x'));

    // The 3 bytes of `three`; `sub` is entered, but `mnt` is on another device, so its 100 bytes
    // are left out.
    EXPECT_EQ(root.size("us-east-1", "fs-1"), 3u);
    const auto tombstone = root.entomb("us-east-1", "fs-1", "m");
    // The removal stops at `mnt` with an exception. Entries listed earlier, such as `three`, may
    // already be gone, so only the file inside the mount is checked afterwards.
    EXPECT_EQ(refusal_of([&] { root.remove_tree(tombstone); }), failed);
    EXPECT_TRUE(fs::is_regular_file(root.path() / tombstone / "sub" / "mnt" / "kept"));
    root.restore(tombstone, "us-east-1", "fs-1");  // where the mount guard unmounts it
}

}  // namespace
}  // namespace quoravin::services::efs::runtime
