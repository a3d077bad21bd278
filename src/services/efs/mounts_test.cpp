/*
 * Drives EfsMount through the service's acquire_mount on real host directories and checks
 * identities, counts, directories, records and refusals. The fixture starts a test world and
 * creates one file system per test; point() then makes an access point, mount() acquires a handle
 * for it, and count() reads the active mounts through the service. A handle gives its count back
 * when it is destroyed, so block scopes and temporaries decide when a mount ends. Some tests put
 * directories straight into the backing directory, as a container would, and these have no record.
 */
#include "services/efs/mounts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/efs/efs.hpp"
#include "test_support/efs_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::efs {
namespace {
namespace mount_cases {

namespace fs = std::filesystem;
using nlohmann::json;
using runtime::EfsMount;
using test_support::outcome_line;
using test_support::Refusal;
using test_support::refusal_of;

const Region east("us-east-1");
const Refusal unknown{"AccessDenied", "Unknown ownership", 403};
const Refusal denied{"AccessDenied", "POSIX permissions deny this operation", 403};
const Refusal mismatch{"UnsupportedOperation",
                       "EFS bind mounts require host ownership and permissions matching the "
                       "catalog",
                       400};

// Records made with these ids agree with directories the test process creates; own_uid + 1 and the
// like give a deliberate mismatch.
const std::uint32_t own_uid = ::getuid();
const std::uint32_t own_gid = ::getgid();

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

json creation(std::uint32_t uid, std::uint32_t gid, const std::string& permissions) {
    return {{"OwnerUid", uid}, {"OwnerGid", gid}, {"Permissions", permissions}};
}

class EfsMountTest : public ::testing::Test {
  protected:
    Efs& efs() { return *world.efs; }
    // Without info, a root directory that is missing is refused at mount time. The counter gives
    // each request its own ClientToken, so a second call for the same path is a new request and
    // not a repeat.
    std::string point(const std::string& path, std::optional<json> info = std::nullopt,
                      std::optional<json> user = std::nullopt, const std::string& fs = "") {
        json root = {{"Path", path}};
        if (info) root["CreationInfo"] = *info;
        json body = {{"FileSystemId", fs.empty() ? file_system : fs},
                     {"ClientToken", "token-" + std::to_string(++tokens)},
                     {"RootDirectory", root}};
        if (user) body["PosixUser"] = *user;
        return efs().create_point(east, body)["AccessPointId"].get<std::string>();
    }
    // uid and gid are the container's and apply only when the access point has no PosixUser. The
    // default uid 0 passes the permission bits, so a test that expects a denial needs another
    // identity.
    EfsMount mount(const std::optional<std::string>& ap, std::uint32_t uid = 0,
                   std::uint32_t gid = 0) {
        return efs().acquire_mount(east, file_system, ap, uid, gid, false, false);
    }
    fs::path backing() const { return world.backing("us-east-1", file_system); }
    std::size_t count(const std::string& id) const {
        return world.efs->mounts_of(key_of("us-east-1", id));
    }

    void SetUp() override {
        world.started();
        file_system = efs().create(east, {{"CreationToken", "data"}})["FileSystemId"];
    }

    test_support::EfsWorld world;
    std::string file_system;
    int tokens = 0;
};

TEST_F(EfsMountTest, AFirstMountMakesTheRootWithItsCreationInfoAndASecondMakesNothing) {
    fs::create_directory(backing() / "a");  // made by a container: no record
    const auto ap = point("/a/b/c", creation(own_uid, own_gid, "750"));
    {
        // own_gid lets this mount in through the group class: the made directories have mode 750,
        // and the group digit 5 holds the search bit 1.
        auto first = mount(ap, 7, own_gid);
        EXPECT_TRUE(first.active());
        EXPECT_EQ(first.host_directory(), backing() / "a/b/c");
        EXPECT_EQ(first.backing_directory(), backing());
        EXPECT_EQ(mode_of(backing() / "a/b"), 0750u);
        EXPECT_EQ(mode_of(backing() / "a/b/c"), 0750u);
        EXPECT_EQ(count(ap), 1u);
        EXPECT_EQ(count(file_system), 1u);

        // A mount that finds its root writes nothing.
        const auto syncs = world.files->syncs();
        auto second = mount(ap, 7, own_gid);
        EXPECT_EQ(world.files->syncs(), syncs);
        EXPECT_EQ(count(ap), 2u);
        EXPECT_EQ(count(file_system), 2u);
        auto moved = std::move(second);
        EXPECT_FALSE(second.active());
        EXPECT_EQ(count(ap), 2u) << "a move keeps one count";
    }
    EXPECT_EQ(count(ap), 0u);
    EXPECT_EQ(count(file_system), 0u);

    // b and c have records, a has none; they outlive the mounts.
    EXPECT_NO_THROW(mount(point("/a/b")));
    // Uid 0 is refused too, because a directory without a record fails before the uid is looked
    // at.
    EXPECT_EQ(refusal_of([&] { mount(point("/a")); }), unknown);
}

TEST_F(EfsMountTest, AFailedMountTakesBackTheDirectoriesItMadeAndTheirRecords) {
    fs::create_directory(backing() / "a");
    // Owner 1, group 1, nothing for others: identity 4242 may not search c.
    const auto ap = point("/a/b/c", creation(1, 1, "770"), json{{"Uid", 4242}, {"Gid", 4242}});
    // mount() passes uid 0, but the access point's user 4242 replaces it. That user falls under
    // others, whose digit in 770 is 0.
    EXPECT_EQ(refusal_of([&] { mount(ap); }), denied);
    EXPECT_TRUE(fs::exists(backing() / "a"));
    EXPECT_FALSE(fs::exists(backing() / "a/b")) << "c goes first, so b is empty and goes too";
    EXPECT_EQ(count(ap), 0u);
    EXPECT_EQ(count(file_system), 0u);

    // No record of b stayed: made by hand now, it is of unknown ownership.
    fs::create_directory(backing() / "a/b");
    EXPECT_EQ(refusal_of([&] { mount(point("/a/b")); }), unknown);
}

TEST_F(EfsMountTest, RecordsAreDurableBeforeTheirDirectoriesExist) {
    const auto ap = point("/deep/er", creation(own_uid, own_gid, "755"));
    // Set after point(), so the fault meets the mount's own write. No directory may exist when
    // that sync fails, as one without a durable record would be of unknown ownership at the next
    // mount.
    world.files->fail_next(test_support::FailingLogFiles::Fault::sync);
    EXPECT_EQ(refusal_of([&] { mount(ap); }),
              Refusal({"InternalFailure", "Cannot sync catalog transaction", 500}));
    EXPECT_FALSE(fs::exists(backing() / "deep"));
    EXPECT_EQ(count(ap), 0u);

    // Records whose directories a crash cut short: the next acquisition after a restart makes
    // them.
    { auto made = mount(ap); }
    // fs::remove takes only an empty directory, so the child goes first. The records stay behind,
    // which is the state a crash between the sync and the creation would leave.
    fs::remove(backing() / "deep/er");
    fs::remove(backing() / "deep");
    world.started();
    auto again = mount(ap, 1000, own_gid);
    EXPECT_EQ(mode_of(backing() / "deep/er"), 0755u);
    EXPECT_EQ(count(ap), 1u);
}

TEST_F(EfsMountTest, ConcurrentFirstMountsOfOneAccessPointAllSucceed) {
    const auto ap = point("/one/two/three/four", creation(own_uid, own_gid, "750"));
    // Both vectors have their full size before a thread starts, so each thread writes its own slot
    // without a lock. The slots are optional because EfsMount has no default constructor.
    std::vector<std::optional<EfsMount>> held(8);
    std::vector<std::string> outcomes(held.size());
    std::vector<std::thread> threads;
    for (std::size_t n = 0; n < held.size(); ++n) {
        threads.emplace_back([&, n] {
            // outcome_line turns a refusal into text. An exception leaving the thread would end
            // the process, while the text shows in the comparison which mount failed and why.
            outcomes[n] = outcome_line([&] {
                held[n].emplace(mount(ap));
                return std::string("mounted");
            });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(outcomes, std::vector<std::string>(held.size(), "mounted"));
    EXPECT_EQ(count(ap), held.size());
    EXPECT_EQ(mode_of(backing() / "one/two/three/four"), 0750u);
    held.clear();
    EXPECT_EQ(count(ap), 0u);
    EXPECT_EQ(count(file_system), 0u);
}

TEST_F(EfsMountTest, TheSearchCheckTakesTheIdentitysClass) {
    // Each root belongs to owner 100 and group 200, and the wanted bit is search, 1. Gid 200 on
    // mode 607 gets the group digit 0 and is refused although others have 7.
    const struct {
        const char* name;
        std::uint32_t uid;
        std::uint32_t gid;
        std::vector<std::uint32_t> groups;
        const char* permissions;
        bool allowed;
    } cases[] = {
        {"owner", 100, 999, {}, "700", true},
        {"owner without search", 100, 200, {}, "670", false},  // the owner class only
        {"group", 999, 200, {}, "070", true},
        {"secondary group", 999, 999, {300, 200}, "070", true},
        {"group without search", 999, 200, {}, "607", false},
        {"other", 999, 999, {}, "007", true},
        {"other without search", 999, 999, {}, "776", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json user = {{"Uid", c.uid}, {"Gid", c.gid}};
        if (!c.groups.empty()) user["SecondaryGids"] = c.groups;
        const auto ap = point(std::string("/") + c.name, creation(100, 200, c.permissions), user);
        // A success gives the uid of the handle, so a passing case also proves that the access
        // point's user was taken and not the default 0 of mount().
        const auto outcome = outcome_line([&] { return std::to_string(mount(ap).uid()); });
        EXPECT_EQ(outcome, c.allowed ? std::to_string(c.uid) : "AccessDenied: " + denied.message);
    }
}

TEST_F(EfsMountTest, TheAccessPointsUserReplacesTheContainersAndRootPassesEveryCheck) {
    // Mode 700 owned by 5 leaves nothing to others, yet user 0 passes. The access point's gid 0
    // and secondary group 9 also apply in place of the container's 1000.
    const auto ap =
        point("/app", creation(5, 5, "700"), json{{"Uid", 0}, {"Gid", 0}, {"SecondaryGids", {9}}});
    const auto held = mount(ap, 1000, 1000);
    EXPECT_EQ(held.uid(), 0u);
    EXPECT_EQ(held.gid(), 0u);
    EXPECT_EQ(held.secondary_gids(), std::vector<std::uint32_t>{9});
    EXPECT_EQ(held.access_point_key(), key_of("us-east-1", ap));

    const auto plain = mount(std::nullopt, 1000, 2000);
    EXPECT_EQ(plain.host_directory(), backing());
    EXPECT_EQ(plain.uid(), 1000u);
    EXPECT_EQ(plain.gid(), 2000u);
    EXPECT_EQ(plain.access_point_key(), std::nullopt);
}

TEST_F(EfsMountTest, BindPermissionsCompareTheHostWithEveryRecordAtOrBelowTheRoot) {
    // The uid must not be 0, which validate_bind_permissions() lets through at once. own_gid gives
    // search through the group digit of 750, so the mount succeeds and the bind check is what
    // refuses.
    const json group_user = {{"Uid", 4242}, {"Gid", own_gid}};
    // The row with another group uses 755 because user 4242 then belongs to others, and 750 would
    // already fail the mount.
    const struct {
        const char* name;
        json info;
        std::function<void(const fs::path&)> host;  // what happens on the host after the mount
        std::optional<Refusal> refusal;
    } cases[] = {
        {"matching", creation(own_uid, own_gid, "750"), nullptr, std::nullopt},
        {"another owner", creation(own_uid + 1, own_gid, "750"), nullptr, mismatch},
        {"another group", creation(own_uid, own_gid + 1, "755"), nullptr, mismatch},
        {"an extra bit", creation(own_uid, own_gid, "750"),
         [](const fs::path& dir) { fs::permissions(dir, fs::perms(0770)); }, mismatch},
        {"a bit fewer", creation(own_uid, own_gid, "750"),
         [](const fs::path& dir) { fs::permissions(dir, fs::perms(0710)); }, std::nullopt},
        {"a directory without record below", creation(own_uid, own_gid, "750"),
         [](const fs::path& dir) {
             // Made straight on the host, so the catalog holds no record of it and its mode 0777
             // is not compared.
             fs::create_directory(dir / "free");
             fs::permissions(dir / "free", fs::perms(0777));
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ap = point(std::string("/") + c.name, c.info, group_user);
        const auto held = mount(ap);
        if (c.host) c.host(held.host_directory());
        if (c.refusal) {
            EXPECT_EQ(refusal_of([&] { held.validate_bind_permissions(); }), *c.refusal);
        } else {
            EXPECT_NO_THROW(held.validate_bind_permissions());
        }
        // Root is never refused.
        EXPECT_NO_THROW(mount(point(std::string("/") + c.name, std::nullopt,
                                    json{{"Uid", 0}, {"Gid", 0}}))
                            .validate_bind_permissions());
    }
}

TEST_F(EfsMountTest, BindPermissionsSeeACataloguedDirectoryBelowTheRootButNotBesideIt) {
    // This user passes the search check through own_gid on mode 750, so a refusal below comes from
    // the bind check.
    const json user = {{"Uid", 4242}, {"Gid", own_gid}};
    const auto matching = creation(own_uid, own_gid, "750");
    // Made through root for another owner: their records disagree with the host.
    const auto other_owner = creation(own_uid + 7, own_gid, "750");
    const auto outer = point("/outer", matching, user);
    { auto made = mount(point("/outer/inner", other_owner)); }
    EXPECT_EQ(refusal_of([&] { mount(outer).validate_bind_permissions(); }), mismatch);

    // The two names begin alike, which a plain string prefix test would take for a match. Compared
    // by component, /clean-beside relative to /clean is ../clean-beside, so its record is left
    // out.
    const auto clean = point("/clean", matching, user);
    { auto made = mount(point("/clean-beside", other_owner)); }
    EXPECT_NO_THROW(mount(clean).validate_bind_permissions());
}

TEST_F(EfsMountTest, RefusalsLeaveNothingCountedOrMade) {
    const auto other = efs().create(east, {{"CreationToken", "other"}})["FileSystemId"];
    // Three obstacles are placed by hand: a directory without a record, a file and a link to a
    // directory. No refused mount may add to them.
    fs::create_directory(backing() / "dir");
    std::ofstream(backing() / "file") << "x";
    fs::create_directory_symlink(backing() / "dir", backing() / "link");
    const auto info = creation(0, 0, "755");
    const struct {
        const char* name;
        std::function<void()> call;
        Refusal refusal;
    } cases[] = {
        {"transit encryption",
         [&] { efs().acquire_mount(east, file_system, std::nullopt, 0, 0, true, false); },
         {"UnsupportedOperation", "TLS and IAM mounts require an NFS authorization backend", 400}},
        {"iam", [&] { efs().acquire_mount(east, file_system, std::nullopt, 0, 0, false, true); },
         {"UnsupportedOperation", "TLS and IAM mounts require an NFS authorization backend", 400}},
        {"unknown file system",
         [&] { efs().acquire_mount(east, "fs-0000", std::nullopt, 0, 0, false, false); },
         {"FileSystemNotFound", "Resource not found in this region", 404}},
        {"another region",
         [&] {
             efs().acquire_mount(Region("us-west-2"), file_system, std::nullopt, 0, 0, false,
                                 false);
         },
         {"FileSystemNotFound", "Resource not found in this region", 404}},
        {"unknown access point", [&] { mount(std::string("fsap-0000")); },
         {"AccessPointNotFound", "Resource not found in this region", 404}},
        {"access point of another file system",
         [&] { mount(point("/", std::nullopt, std::nullopt, other)); },
         {"BadRequest", "Access point belongs to another filesystem", 400}},
        {"root missing without CreationInfo", [&] { mount(point("/missing/x")); },
         {"RootDirectoryNotFound", "Resource not found in this region", 404}},
        {"an ancestor that is a file", [&] { mount(point("/file/x", info)); },
         {"BadRequest", "Access point root ancestors must be directories", 400}},
        {"a root that is a file", [&] { mount(point("/file", info)); },
         {"BadRequest", "Access point root must be a directory", 400}},
        {"a link on the way", [&] { mount(point("/link/x", info)); },
         {"AccessDenied", "Symlinks are prohibited in EFS paths", 403}},
        {"a link as root", [&] { mount(point("/link", info)); },
         {"AccessDenied", "Symlinks are prohibited in EFS paths", 403}},
        {"a container's directory, even for root", [&] { mount(point("/dir", info)); }, unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(c.call), c.refusal);
        EXPECT_EQ(count(file_system), 0u);
    }
    EXPECT_FALSE(fs::exists(backing() / "missing"));
    EXPECT_FALSE(fs::exists(backing() / "dir/x"));
    // The three are dir, file and link; a fourth would be something a refused mount left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(backing()), fs::directory_iterator()), 3);
}

TEST_F(EfsMountTest, AMountedAccessPointAndItsFileSystemRefuseDeletionUntilReleased) {
    const auto ap = point("/app", creation(0, 0, "755"));
    // Held in an optional so that reset() can end the mount in the middle of the test. A mount
    // through an access point counts its file system too, which is why both deletions are refused.
    std::optional<EfsMount> held = mount(ap);
    EXPECT_EQ(refusal_of([&] { efs().delete_point(east, ap); }),
              Refusal({"AccessPointInUse", "Access point is mounted", 409}));
    EXPECT_EQ(refusal_of([&] { efs().remove(east, file_system); }).code, "FileSystemInUse");
    held.reset();
    efs().delete_point(east, ap);
    EXPECT_EQ(count(file_system), 0u);
    {
        // A mount without an access point raises only the file-system key, and that alone must
        // block the removal.
        auto plain = mount(std::nullopt);
        EXPECT_EQ(refusal_of([&] { efs().remove(east, file_system); }).code, "FileSystemInUse");
    }
    efs().remove(east, file_system);
    EXPECT_EQ(refusal_of([&] { mount(std::nullopt); }).code, "FileSystemNotFound");
}

TEST_F(EfsMountTest, NodeKeysNameThePathInsideTheFileSystem) {
    const auto held = mount(std::nullopt);
    const auto prefix = key_of("us-east-1", file_system) + ":";
    EXPECT_EQ(held.node_key(backing()), prefix + "/");
    EXPECT_EQ(held.node_key(backing() / "a/./b"), prefix + "/a/b");
    // The byte ff is not valid UTF-8 and becomes U+FFFD, encoded as ef bf bd, so the key stays
    // valid text.
    EXPECT_EQ(held.node_key(backing() / "caf\xff"), prefix + "/caf\xef\xbf\xbd");
}

}  // namespace mount_cases
}  // namespace
}  // namespace quoravin::services::efs
