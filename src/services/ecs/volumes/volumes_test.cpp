/*
 * Runs container_user, root_directory, recheck and prepare against real directories and a working
 * Efs, and compares each refusal whole: code, message and status. The parser cases need no
 * fixture, the walk cases share a small scratch tree, and the prepare cases share one file system
 * and one staging directory. A prepare case builds its definition from the JSON helpers, derives
 * the specs in the same order, and then reads back the specs, the staged directories and the mount
 * counts kept by Efs. Those counts are what show that mounts are released, so the keys asked for
 * must match the ones mounted through.
 */
#include "services/ecs/volumes/volumes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "services/efs/efs.hpp"
#include "test_support/ci.hpp"
#include "test_support/efs_world.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ecs::volumes {
namespace {
namespace volumes_cases {

using models::ecs::ContainerDefinition;
using models::ecs::NewTaskDefinition;
using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

// The name is also spelled out in the calls of key_of and backing. Changed here alone, the counts
// would be asked for under a key nothing was mounted through, and the checks for zero would pass
// without proving anything.
const models::region::Region east("us-east-1");

// Supplies the code and status shared by this step's own refusals, so a table row needs only the
// message. Refusals with another code are written out in full in their rows.
Refusal client(std::string message) { return {"ClientException", std::move(message), 400}; }

TEST(EcsContainerUser, ParsesNumericUsersAndRefusesTheRest) {
    const struct {
        // No value reaches the parser as a null pointer, while json(1000) reaches it as a value
        // that is not a text; both must give 0:0.
        std::optional<json> user;
        // Empty marks a row that must be refused. The upper bound is tested on both sides:
        // 4294967295 (2^32 - 1) is accepted and 4294967296 is not.
        std::optional<ContainerUser> parsed;
        std::string refusal;
    } cases[] = {
        {std::nullopt, ContainerUser{0, 0}, ""},
        {json(1000), ContainerUser{0, 0}, ""},
        {json("1000"), ContainerUser{1000, 0}, ""},
        {json("1000:50"), ContainerUser{1000, 50}, ""},
        {json("+7:+8"), ContainerUser{7, 8}, ""},
        {json("4294967295:4294967295"), ContainerUser{4294967295u, 4294967295u}, ""},
        {json("4294967296"), std::nullopt, "EFS containers require numeric uid:gid"},
        {json("1000:"), std::nullopt, "EFS containers require numeric uid:gid"},
        {json(":1000"), std::nullopt, "EFS containers require numeric uid:gid"},
        {json("nginx"), std::nullopt, "EFS containers require numeric uid:gid"},
        {json("-1:0"), std::nullopt, "EFS containers require numeric uid:gid"},
        {json("+"), std::nullopt, "EFS containers require numeric uid:gid"},
        {json("1:2:3"), std::nullopt, "Invalid container user"},
        {json("1:2:"), std::nullopt, "Invalid container user"},
        // The uid and the gid are judged before the third field.
        {json("x:2:3"), std::nullopt, "EFS containers require numeric uid:gid"},
        {json("1:x:3"), std::nullopt, "EFS containers require numeric uid:gid"},
    };
    for (const auto& c : cases) {
        const json* user = c.user ? &*c.user : nullptr;
        const auto label = c.user ? c.user->dump() : "(absent)";
        if (c.parsed) {
            EXPECT_EQ(container_user(user), *c.parsed) << label;
        } else {
            // The parsed value is dropped, since only the thrown refusal counts here.
            EXPECT_EQ(refusal_of([&] { container_user(user); }), client(c.refusal)) << label;
        }
    }
}

// A scratch tree: data/app, etc, a file, and a link to data.
class RootWalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Creates "base" and "data" on the way to "app", so it has to come before the file and the
        // links placed beside them.
        std::filesystem::create_directories(base() / "data" / "app");
        std::filesystem::create_directories(base() / "etc");
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before any walk.
        std::ofstream(base() / "file") << "x";
        std::filesystem::create_directory_symlink(base() / "data", base() / "link");
        // Lies beside the base and not in it: no root below the base can meet it, and it serves
        // the case where the path of the base itself contains a link.
        std::filesystem::create_directory_symlink(base(), scratch.path() / "base-link");
    }
    std::filesystem::path base() const { return scratch.path() / "base"; }

    test_support::TempDirectory scratch;
};

// Every root is resolved from the same base. Both "/link" and "/link/app" are rows because a link
// must be refused in the middle of a path as well as at its end.
TEST_F(RootWalkTest, WalksNamesWithoutFollowingLinks) {
    const std::string traversal = "EFS rootDirectory traversal prohibited";
    const std::string missing = "EFS rootDirectory does not exist";
    const std::string linked = "EFS rootDirectory must be a directory without symlinks";
    const struct {
        // The root with a NUL byte is built with its length, 5 + 1 + 4 = 10. Without the length
        // the text would end at the NUL, and the row would walk "/data" and succeed.
        std::string root;
        std::string walked;  // below the base ("": the base); empty with a refusal
        std::string refusal;
    } cases[] = {
        {"/", "", ""},
        {"", "", ""},
        {"/data/./app/", "data/app", ""},
        {"data//app", "data/app", ""},
        {"/data/../etc", "", traversal},
        {"..", "", traversal},
        {std::string("/data\0/app", 10), "", traversal},
        {"/missing", "", missing},
        {"/data/missing/app", "", missing},
        {"/link", "", linked},
        {"/link/app", "", linked},
        {"/file", "", linked},
    };
    for (const auto& c : cases) {
        if (c.refusal.empty()) {
            // The base is compared as it is when nothing was walked: appending an empty path would
            // add a trailing separator, and "base/" does not equal "base".
            EXPECT_EQ(root_directory(base(), c.root), c.walked.empty() ? base() : base() / c.walked)
                << c.root;
        } else {
            EXPECT_EQ(refusal_of([&] { root_directory(base(), c.root); }), client(c.refusal))
                << c.root;
        }
    }
    // The base is opened from "/" down without following links either.
    EXPECT_EQ(refusal_of([&] { root_directory(scratch.path() / "base-link", "/data"); }),
              client(linked));
}

TEST_F(RootWalkTest, RecheckSeesALinkPlantedSinceTheFirstWalk) {
    // The first number is the container's position, which recheck selects by; the walks are
    // written by hand, so no mount is needed.
    const std::vector<RootWalk> walks{{0, base(), "/data/app"}, {1, base(), "/etc"}};
    // Passing here first shows that the later refusal comes from the change of the tree.
    recheck(walks, 0);
    // The directory is moved away to free its name for the link. The link then leads to the same
    // directory, "app" included, so a walk that followed links would still succeed and the test
    // would notice it.
    std::filesystem::rename(base() / "data", base() / "elsewhere");
    std::filesystem::create_directory_symlink(base() / "elsewhere", base() / "data");
    EXPECT_EQ(refusal_of([&] { recheck(walks, 0); }),
              client("EFS rootDirectory must be a directory without symlinks"));
    // Another container's binds are not its concern.
    recheck(walks, 1);
}

// An Efs on a scratch root with one file system, and task definitions over it.
class PrepareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUORAVIN_REQUIRE_ROOT("binds need a server running as root");
        world.started();
        // The id is assigned by the service, so volumes and keys are built from this field and not
        // from a literal.
        fs = efs().create(east, {{"CreationToken", "one"}})["FileSystemId"].get<std::string>();
    }
    // The instance given to prepare is also the one asked for its counts; another instance would
    // not have seen the mounts.
    efs::Efs& efs() { return *world.efs; }
    // Key of mounts made without an access point. Those made through one are counted under the
    // point's own key, as AccessPointRootAndIdentity checks.
    std::string fs_key() const { return efs::key_of("us-east-1", fs); }
    std::string point(json more) {
        // Each call sends a new token, "t1", then "t2". create_point answers a repeated token with
        // the point made earlier, so a fixed token would give every later caller the first point
        // and its identity.
        json body = {{"FileSystemId", fs}, {"ClientToken", "t" + std::to_string(++points)}};
        body.update(more);
        return efs().create_point(east, body)["AccessPointId"].get<std::string>();
    }
    // An access point acting as uid:gid whose root `path` is created theirs with `permissions`.
    std::string owned_point(::uid_t uid, ::gid_t gid, const std::string& path,
                            const std::string& permissions) {
        // The same uid and gid serve as the identity the container must run as and as the owner of
        // the directory, so a test can break one of these conditions without the other.
        return point({{"PosixUser", {{"Uid", uid}, {"Gid", gid}}},
                      {"RootDirectory",
                       {{"Path", path},
                        {"CreationInfo",
                         {{"OwnerUid", uid}, {"OwnerGid", gid}, {"Permissions", permissions}}}}}});
    }
    // Adds nothing to the configuration, which lets a case leave out fileSystemId.
    static json volume(std::string name, json configuration) {
        return {{"name", std::move(name)}, {"efsVolumeConfiguration", std::move(configuration)}};
    }
    json fs_volume(std::string name, json more = json::object()) const {
        json configuration = {{"fileSystemId", fs}};
        // The extra members land inside the EFS configuration, beside fileSystemId, and replace a
        // member of the same name.
        configuration.update(more);
        return volume(std::move(name), std::move(configuration));
    }
    // Mount points and the user are put only into the submitted JSON, the form in which the
    // definition carries them to prepare.
    static ContainerDefinition container(std::string name, json points,
                                         std::optional<json> user = std::nullopt) {
        ContainerDefinition c;
        c.name = std::move(name);
        c.image = "quoravin-test/sleep";
        c.submitted["name"] = c.name;
        // A null leaves the member out altogether, whereas an empty array is submitted as such;
        // the two are different inputs and both are tested. A value of another type is passed on
        // for prepare to refuse.
        if (!points.is_null()) c.submitted["mountPoints"] = std::move(points);
        if (user) c.submitted["user"] = *user;
        return c;
    }
    static json mount(std::string volume, std::string path, json more = json::object()) {
        json point = {{"sourceVolume", std::move(volume)}, {"containerPath", std::move(path)}};
        point.update(more);
        return point;
    }
    // Uses the same task name as staged(), which has to agree with it for the expected paths to be
    // right.
    StagedBinds binds() const { return StagedBinds(staging.path(), "task-1"); }
    // The number counts the mount points of the whole task from 0, not those of one container:
    // containers without mount points use up none.
    std::filesystem::path staged(std::size_t n) const {
        return staging.path() / "task-1" / std::to_string(n);
    }
    // Keeps the order of the definition, because prepare pairs containers and specs by position
    // alone.
    static std::vector<ContainerSpec> specs_of(const NewTaskDefinition& definition) {
        std::vector<ContainerSpec> specs;
        for (const auto& c : definition.container_definitions)
            specs.push_back(ContainerSpec::make(c.name, c.image));
        return specs;
    }

    test_support::EfsWorld world;
    test_support::TempDirectory staging;
    std::string fs;
    // The number last used in a token; it is raised before use, so the first is 1.
    int points = 0;
};

// Mount points on the same volume do not share a mount: three of them must count as three, be
// staged under three numbers and all be released together.
TEST_F(PrepareTest, TwoMountPointsOnOneVolumeHoldTwoMountsUntilReleased) {
    NewTaskDefinition definition;
    definition.volumes = {fs_volume("data")};
    // The second container has the user "nginx", which would be refused if it mounted anything.
    // With an empty list of mount points the user must not be judged at all.
    definition.container_definitions = {
        container("plain", json()), container("empty", json::array(), json("nginx")),
        container("app", json::array({mount("data", "/mnt/a"),
                                      mount("data", "/mnt/b", {{"readOnly", true}}),
                                      mount("data", "/mnt/c", {{"readOnly", "true"}})}))};
    auto specs = specs_of(definition);
    // Set by hand so that the check below can tell an untouched user from one overwritten with
    // "0:0".
    specs[1].user = "nginx";
    // Written to the backing directory before anything is bound; reading it through each staged
    // path proves that the bind shows the file system and not an empty directory.
    std::ofstream(world.backing("us-east-1", fs) / "note") << "on the file system";
    {
        // Lives only in this inner block. Its end releases the binds and mounts, and the checks
        // after the block depend on that.
        auto prepared = prepare(&efs(), east, definition, specs, binds());
        // Stops the test on a wrong count, so that the checks below do not run on an incomplete
        // result.
        ASSERT_EQ(prepared.mounts.size(), 3u);
        EXPECT_EQ(prepared.binds.size(), 3u);
        EXPECT_EQ(efs().mounts_of(fs_key()), 3u);
        const auto backing = world.backing("us-east-1", fs).string();
        for (const auto& m : prepared.mounts) EXPECT_EQ(m->host_directory(), backing);
        // Containers without mount points keep what they had.
        EXPECT_FALSE(specs[0].user);
        EXPECT_TRUE(specs[0].mounts.empty());
        EXPECT_EQ(specs[1].user, "nginx");
        // The definition gives this container no user, so it gets the default written out.
        EXPECT_EQ(specs[2].user, "0:0");
        ASSERT_EQ(specs[2].mounts.size(), 3u);
        const struct {
            std::string target;
            // The third mount point submits the text "true" and not a boolean, and is expected to
            // stay writable.
            bool read_only;
        } expected[] = {{"/mnt/a", false}, {"/mnt/b", true}, {"/mnt/c", false}};
        for (std::size_t i = 0; i < 3; ++i) {
            // The engine is handed the staged bind of the file system's directory.
            EXPECT_EQ(specs[2].mounts[i].source, staged(i).string());
            EXPECT_EQ(test_support::read_file(staged(i) / "note"), "on the file system") << i;
            EXPECT_EQ(specs[2].mounts[i].target, expected[i].target);
            EXPECT_EQ(specs[2].mounts[i].read_only, expected[i].read_only) << i;
        }
    }
    EXPECT_EQ(efs().mounts_of(fs_key()), 0u);
    // The binds went with the mounts, and what they bound stays.
    EXPECT_TRUE(std::filesystem::is_empty(staging.path()));
    // Releasing must detach the bind before its directory is cleared away; a removal that reached
    // through a live bind would take this file with it.
    EXPECT_EQ(test_support::read_file(world.backing("us-east-1", fs) / "note"),
              "on the file system");
}

TEST_F(PrepareTest, AccessPointRootAndIdentity) {
    // Taken from the running process, so that the directory made for the access point has the host
    // owner its record states.
    const auto uid = ::getuid(), gid = ::getgid();
    const auto id = owned_point(uid, gid, "/app", "750");
    NewTaskDefinition definition;
    definition.volumes = {fs_volume("data", {{"authorizationConfig", {{"accessPointId", id}}}})};
    const auto user = std::to_string(uid) + ":" + std::to_string(gid);
    definition.container_definitions = {
        container("app", json::array({mount("data", "/mnt/data")}), json(user))};
    auto specs = specs_of(definition);
    auto prepared = prepare(&efs(), east, definition, specs, binds());
    const auto root = world.backing("us-east-1", fs) / "app";
    ASSERT_EQ(specs[0].mounts.size(), 1u);
    EXPECT_EQ(specs[0].mounts[0].source, staged(0).string());
    // Written after the bind was made, on the backing side. Finding it in the staged directory
    // shows that the bind is live and starts at "/app", not at the top of the file system.
    std::ofstream(root / "made") << "in the root";
    EXPECT_EQ(test_support::read_file(staged(0) / "made"), "in the root");
    EXPECT_EQ(specs[0].user, user);
    // The text "750" given to the access point is read as octal, hence 0750.
    EXPECT_EQ(std::filesystem::status(root).permissions(), std::filesystem::perms(0750));
    EXPECT_EQ(efs().mounts_of(efs::key_of("us-east-1", id)), 1u);
}

// Each refusal of the step, and that nothing stays counted after it.
TEST_F(PrepareTest, RefusalsReleaseWhatWasAcquired) {
    // An identity the process does not run as: 1000 when it runs as uid 0.
    const auto other = ::getuid() + 1000;
    const auto foreign = owned_point(other, other, "/foreign", "755");
    const auto uid = ::getuid(), gid = ::getgid();
    const auto own = owned_point(uid, gid, "/own", "755");
    const auto own_user = json(std::to_string(uid) + ":" + std::to_string(gid));
    // Names the foreign point. Two rows use it and differ only in the container's user: "0:0"
    // fails the match with the point's identity, while the point's own uid:gid passes that and
    // reaches the check of the host directory's owner.
    const auto with_point = json{{"authorizationConfig", {{"accessPointId", foreign}}}};
    const auto foreign_user = json(std::to_string(other) + ":" + std::to_string(other));
    const struct {
        std::string name;
        std::vector<json> volumes;
        // Plain JSON and not a list, so that a row can submit mount points that are not an array.
        json points;
        std::optional<json> user;
        Refusal refusal;
    } cases[] = {
        {"third mount point",
         {fs_volume("data")},
         json::array({mount("data", "/a"), mount("data", "/b"), mount("data", "relative")}),
         std::nullopt,
         client("Invalid containerPath")},
        {"container path with a colon",
         {fs_volume("data")},
         json::array({mount("data", "/a:b")}),
         std::nullopt,
         client("Invalid containerPath")},
        {"container path missing",
         {fs_volume("data")},
         json::array({json{{"sourceVolume", "data"}}}),
         std::nullopt,
         client("containerPath is required")},
        {"mount points not an array",
         {fs_volume("data")},
         json("data"),
         std::nullopt,
         client("mountPoints must be an array")},
        {"source volume missing",
         {fs_volume("data")},
         json::array({json{{"containerPath", "/a"}}}),
         std::nullopt,
         client("sourceVolume is required")},
        {"unknown volume",
         {fs_volume("data")},
         json::array({mount("other", "/a")}),
         std::nullopt,
         client("Mount source volume not found")},
        {"not an EFS volume",
         {json{{"name", "data"}, {"host", json::object()}}},
         json::array({mount("data", "/a")}),
         std::nullopt,
         client("Only EFS volumes are supported")},
        {"no file system id",
         {volume("data", json::object())},
         json::array({mount("data", "/a")}),
         std::nullopt,
         client("fileSystemId is required")},
        {"root directory traversal",
         {fs_volume("data", {{"rootDirectory", "/a/../b"}})},
         json::array({mount("data", "/a"), mount("data", "/b")}),
         std::nullopt,
         client("EFS rootDirectory traversal prohibited")},
        {"root directory missing",
         {fs_volume("data", {{"rootDirectory", "/nothing"}})},
         json::array({mount("data", "/a")}),
         std::nullopt,
         client("EFS rootDirectory does not exist")},
        {"access point with a root directory",
         {fs_volume("data", {{"rootDirectory", "/sub"},
                             {"authorizationConfig", {{"accessPointId", own}}}})},
         json::array({mount("data", "/a")}),
         own_user,
         client("Access point volumes must use rootDirectory /")},
        {"transit encryption",
         {fs_volume("data", {{"transitEncryption", "ENABLED"}})},
         json::array({mount("data", "/a")}),
         std::nullopt,
         {"UnsupportedOperation", "TLS and IAM mounts require an NFS authorization backend", 400}},
        {"IAM authorization",
         {fs_volume("data", {{"authorizationConfig", {{"iam", "ENABLED"}}}})},
         json::array({mount("data", "/a")}),
         std::nullopt,
         {"UnsupportedOperation", "TLS and IAM mounts require an NFS authorization backend", 400}},
        {"identity other than the access point's",
         {fs_volume("data", with_point)},
         json::array({mount("data", "/a")}),
         json("0:0"),
         client("Access point POSIX identity must match container user")},
        {"host owner other than the catalog's",
         {fs_volume("data", with_point)},
         json::array({mount("data", "/a")}),
         foreign_user,
         {"UnsupportedOperation",
          "EFS bind mounts require host ownership and permissions matching the catalog", 400}},
        {"user refused before anything is acquired",
         {fs_volume("data")},
         json::array({mount("data", "/a")}),
         json("nginx"),
         client("EFS containers require numeric uid:gid")},
    };
    for (const auto& c : cases) {
        NewTaskDefinition definition;
        definition.volumes = c.volumes;
        // The mount point given to the first container here is only a placeholder, replaced below.
        definition.container_definitions = {container("first", json::array({mount("data", "/0")})),
                                            container("app", c.points, c.user)};
        // The first container's mount is acquired before the refusal.
        definition.volumes.push_back(fs_volume("first-data"));
        // The first container mounts a volume of its own, valid in every row. Through "data" it
        // would meet the row's own fault, for example a volume that is not EFS, before it had
        // acquired anything to release.
        definition.container_definitions[0].submitted["mountPoints"] =
            json::array({mount("first-data", "/0")});
        auto specs = specs_of(definition);
        EXPECT_EQ(refusal_of([&] { prepare(&efs(), east, definition, specs, binds()); }),
                  c.refusal)
            << c.name;
        // Demands that the task's own directory is gone too, not just the numbered ones inside it.
        EXPECT_TRUE(std::filesystem::is_empty(staging.path())) << c.name;
        // Three keys are asked because a mount may be counted under the file system or under
        // either access point; a leftover under one would not show under another.
        EXPECT_EQ(efs().mounts_of(fs_key()), 0u) << c.name;
        EXPECT_EQ(efs().mounts_of(efs::key_of("us-east-1", foreign)), 0u) << c.name;
        EXPECT_EQ(efs().mounts_of(efs::key_of("us-east-1", own)), 0u) << c.name;
    }
}

// Fixes the order of the checks: the volume is found, then seen to be EFS, and only then is the
// absence of EFS reported.
TEST_F(PrepareTest, WithoutEfsTheFirstMountPointDecidesTheRefusal) {
    const struct {
        std::vector<json> volumes;
        std::string refusal;
    } cases[] = {
        {{json{{"name", "data"}, {"efsVolumeConfiguration", {{"fileSystemId", "fs-1"}}}}},
         "EFS runtime unavailable"},
        {{json{{"name", "data"}}}, "Only EFS volumes are supported"},
        {{}, "Mount source volume not found"},
    };
    for (const auto& c : cases) {
        NewTaskDefinition definition;
        definition.volumes = c.volumes;
        // The second mount point names a volume that no row defines. Were all mount points
        // validated before EFS is needed, the first row would answer "Mount source volume not
        // found" instead.
        definition.container_definitions = {
            container("app", json::array({mount("data", "/a"), mount("other", "/b")}))};
        auto specs = specs_of(definition);
        EXPECT_EQ(refusal_of([&] { prepare(nullptr, east, definition, specs, binds()); }),
                  client(c.refusal))
            << c.refusal;
    }
}

}  // namespace volumes_cases
}  // namespace
}  // namespace quoravin::services::ecs::volumes
