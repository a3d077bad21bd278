/*
 * Drives the EFS service through its public calls and checks what it answers as well as what it
 * leaves on the host and in the catalog. The fixture starts a service world before each test, and
 * its helpers create file systems and access points and hand back only the new ID. Refusals are
 * compared as whole values of code, message and status, so a changed wording fails a test just as
 * a changed rule does. Where durability matters, a test calls `world.started()` again midway and
 * reads the same IDs back after the restart.
 */
#include "services/efs/efs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/efs_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::efs {
namespace {

using nlohmann::json;
using test_support::error_of;
using test_support::Refusal;
using test_support::refusal_of;

// Two regions, so that a test can show that a record made in one is not found from the other.
const Region east("us-east-1");
const Region west("us-west-2");
// The same refusal answers an ID that never existed, one already deleted and one that lives in
// another region.
const Refusal fs_not_found{"FileSystemNotFound", "Resource not found in this region", 404};

class EfsTest : public ::testing::Test {
  protected:
    // Reads the pointer on each call, so a test that restarts the world midway goes on with the
    // service the world then holds.
    Efs& efs() { return *world.efs; }
    // Members of `more` replace the defaults of the same name. When `more` is left out it is a
    // null JSON value, which `update` would reject with a type error, hence the check for an
    // object.
    std::string make(const std::string& token, const Region& region = east, json more = {}) {
        json body = {{"CreationToken", token}};
        if (more.is_object()) body.update(more);
        return efs().create(region, body)["FileSystemId"].get<std::string>();
    }
    // Works in `east` only, so `fs` must have been made there. A "ClientToken" in `more` replaces
    // `token`.
    std::string point(const std::string& fs, const std::string& token, json more = {}) {
        json body = {{"FileSystemId", fs}, {"ClientToken", token}};
        if (more.is_object()) body.update(more);
        return efs().create_point(east, body)["AccessPointId"].get<std::string>();
    }

    // GoogleTest builds a new fixture for each test, so no catalog or directory carries over from
    // one test to the next.
    void SetUp() override { world.started(); }

    test_support::EfsWorld world;
};

TEST_F(EfsTest, CreatesDescribesAndDeletesAFileSystemWithItsDirectory) {
    const auto made = efs().create(
        east,
        {{"CreationToken", "one"}, {"Tags", json::array({{{"Key", "Name"}, {"Value", "data"}}})}});
    const auto id = made["FileSystemId"].get<std::string>();
    EXPECT_EQ(made["Name"], "data");
    EXPECT_EQ(made["ThroughputMode"], "bursting");
    // The stored record holds both "Region" and "BackupPolicy"; the public view must drop them.
    EXPECT_FALSE(made.contains("Region"));
    EXPECT_FALSE(made.contains("BackupPolicy"));
    // Creation answers fixed zero sizes without measuring anything. Only a describe measures, and
    // it adds the time of measuring.
    EXPECT_FALSE(made["SizeInBytes"].contains("Timestamp"));
    // The clock's milliseconds divided by 1000.0, so the reply carries seconds as a floating-point
    // number.
    EXPECT_EQ(made["CreationTime"], 1'700'000'000.0);
    const auto dir = world.backing("us-east-1", id);
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms(0755));
    // The temporary stream closes at the end of this statement, so the five bytes are in the file
    // before the describe measures it.
    std::ofstream(dir / "file") << "12345";

    // The ID decides alone: a token that matches nothing does not hide the file system.
    const auto described = efs().describe(east, id, std::string("other token"));
    ASSERT_EQ(described.size(), 1u);
    // The five bytes are counted wholly as standard storage, and the timestamp is in whole
    // seconds, unlike the creation time.
    EXPECT_EQ(described[0]["SizeInBytes"], json({{"Value", 5},
                                                 {"ValueInStandard", 5},
                                                 {"ValueInIA", 0},
                                                 {"ValueInArchive", 0},
                                                 {"Timestamp", 1'700'000'000}}));
    EXPECT_EQ(described[0]["NumberOfMountTargets"], 0);
    // Listing a region without file systems answers an empty list, while naming an ID there is
    // refused.
    EXPECT_TRUE(efs().describe(west, std::nullopt, std::nullopt).empty());
    EXPECT_EQ(refusal_of([&] { efs().describe(west, id, std::nullopt); }), fs_not_found);

    // The catalog survives a restart: the document and the log hold the record and its node.
    world.started();
    EXPECT_EQ(efs().describe(east, std::nullopt, std::string("one")).size(), 1u);

    efs().remove(east, id);
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(refusal_of([&] { efs().remove(east, id); }), fs_not_found);
    // A restart after the delete shows that the removal itself was durable, not just dropped from
    // memory.
    world.started();
    EXPECT_TRUE(efs().describe(east, std::nullopt, std::nullopt).empty());
    // Searches the stored text for the key fragment of a root node: deleting a file system must
    // take its node records along with its own record.
    EXPECT_EQ(world.store->text()->find(":/"), std::string::npos) << "the root node stays";
}

TEST_F(EfsTest, ATokenUsedInTheRegionAnswersTheFirstFileSystem) {
    const auto first = make("same");
    const auto error = error_of([&] {
        // The throughput mode is invalid on purpose. The refusal still names the token, which
        // shows that token reuse is checked before throughput.
        efs().create(east, {{"CreationToken", "same"}, {"ThroughputMode", "nonsense"}});
    });
    EXPECT_EQ(Refusal({error.code, error.message, error.status}),
              Refusal({"FileSystemAlreadyExists", "CreationToken already exists", 409}));
    ASSERT_TRUE(error.detail.has_value());
    // The detail carries the first file system's ID, so a caller that repeats a request can find
    // what it made before.
    EXPECT_EQ(*error.detail, json({{"FileSystemId", first}}));
    // Tokens are kept per region, so the same token is free in `west`.
    const auto other = make("same", west);
    EXPECT_NE(other, first);
    // No directory was left by the refused request: the region holds the first one only.
    std::size_t dirs = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(efs().root().path() / "us-east-1")) {
        (void)entry;
        ++dirs;
    }
    EXPECT_EQ(dirs, 1u);
}

TEST_F(EfsTest, RefusesCreationRequestsInOrder) {
    // One character past the limit of 64.
    const std::string long_token(65, 't');
    // Each body breaks one rule and keeps those checked before it, so the refusal shows which
    // check fired. A null "KmsKeyId" is refused for being present, a null "Encrypted" for not
    // being false. Provisioned mode without a figure is refused as out of range.
    const struct {
        json body;
        Refusal refusal;
    } cases[] = {
        {json::object(),
         {"BadRequest", "CreationToken is required and must be a nonempty string", 400}},
        {{{"CreationToken", long_token}},
         {"BadRequest", "CreationToken must be 1 to 64 ASCII characters", 400}},
        {{{"CreationToken", "t"}, {"KmsKeyId", nullptr}},
         {"UnsupportedOperation", "Option requires unavailable encryption or network backend",
          400}},
        {{{"CreationToken", "t"}, {"Encrypted", nullptr}},
         {"UnsupportedOperation", "Encrypted filesystems require an encrypted backend", 400}},
        {{{"CreationToken", "t"}, {"Backup", true}},
         {"UnsupportedOperation", "AWS Backup is unavailable", 400}},
        {{{"CreationToken", "t"}, {"PerformanceMode", "MaxIO"}},
         {"BadRequest", "Invalid PerformanceMode", 400}},
        {{{"CreationToken", "t"}, {"AvailabilityZoneName", "us-east-1d"}},
         {"BadRequest", "Invalid AvailabilityZoneName or performance mode", 400}},
        {{{"CreationToken", "t"},
          {"AvailabilityZoneName", "us-east-1a"},
          {"PerformanceMode", "maxIO"}},
         {"BadRequest", "Invalid AvailabilityZoneName or performance mode", 400}},
        {{{"CreationToken", "t"}, {"ThroughputMode", "provisioned"}},
         {"BadRequest", "Provisioned throughput must be 1 to 3414 MiBps", 400}},
    };
    for (const auto& c : cases) {
        // Prints the body with a failure, since all cases share the same assertion line.
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(refusal_of([&] { efs().create(east, c.body); }), c.refusal);
    }
    // The catalog must be untouched too: no refused case may leave a record.
    EXPECT_TRUE(efs().describe(east, std::nullopt, std::nullopt).empty());
    EXPECT_FALSE(std::filesystem::exists(efs().root().path() / "us-east-1"))
        << "a refused request makes no directory";
    // The region name becomes a directory name below the root, so one with a slash must be refused
    // before any path is built from it.
    EXPECT_EQ(refusal_of([&] {
                  efs().create(Region("us/east"), {{"CreationToken", "t"}});
              }),
              Refusal({"BadRequest", "Invalid region", 400}));
}

TEST_F(EfsTest, AFileSystemInUseStaysUntilItsPointsAndTargetsGo) {
    const auto fs = make("busy");
    const auto ap = point(fs, "p");
    const Refusal in_use{"FileSystemInUse",
                         "Filesystem has active mounts, targets or access points", 409};
    // The access point alone is enough to hold the file system, and the refusal must come before
    // the directory is touched.
    EXPECT_EQ(refusal_of([&] { efs().remove(east, fs); }), in_use);
    EXPECT_TRUE(std::filesystem::is_directory(world.backing("us-east-1", fs)));
    efs().delete_point(east, ap);
    efs().remove(east, fs);
    EXPECT_EQ(refusal_of([&] { efs().delete_point(east, ap); }),
              Refusal({"AccessPointNotFound", "Resource not found in this region", 404}));
}

TEST_F(EfsTest, ABackingDirectoryReplacedByALinkIsNotDeleted) {
    const auto fs = make("linked");
    const auto dir = world.backing("us-east-1", fs);
    // Moves the real directory away and puts a link to it in its place, so a delete that followed
    // the link would destroy files outside the EFS root's own tree.
    std::filesystem::rename(dir, world.directory / "moved");
    std::filesystem::create_directory_symlink(world.directory / "moved", dir);
    EXPECT_EQ(refusal_of([&] { efs().remove(east, fs); }),
              Refusal({"AccessDenied", "Symlinks are prohibited in EFS paths", 403}));
    // The path is checked before the record is erased, so the refused delete leaves the file
    // system described and the link's target whole.
    EXPECT_EQ(efs().describe(east, fs, std::nullopt).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(world.directory / "moved"));
}

TEST_F(EfsTest, AccessPointsAreIdempotentByTokenAndCheckTheirUser) {
    const auto a = make("a");
    const auto b = make("b");
    const auto first =
        point(a, "tok", {{"Tags", json::array({{{"Key", "Name"}, {"Value", "web"}}})}});
    // Unlike a file system's creation token, a repeated client token is no error, even when the
    // second request names another file system.
    EXPECT_EQ(point(b, "tok"), first) << "the token answers the first access point";
    // Given both filters, the point's ID wins: the point belongs to `a`, yet naming `b` does not
    // exclude it.
    const auto listed = efs().points(east, first, b);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["FileSystemId"], a);
    EXPECT_EQ(listed[0]["Name"], "web");
    EXPECT_EQ(listed[0]["RootDirectory"], json({{"Path", "/"}}));
    EXPECT_FALSE(listed[0].contains("Region"));
    EXPECT_TRUE(efs().points(east, std::nullopt, b).empty());
    // An unknown file system is refused, whereas a known one without access points gives an empty
    // list.
    EXPECT_EQ(refusal_of([&] { efs().points(east, std::nullopt, std::string("fs-none")); }),
              fs_not_found);
    EXPECT_EQ(refusal_of([&] {
                  efs().create_point(west, {{"FileSystemId", a}, {"ClientToken", "w"}});
              }),
              fs_not_found);

    // The limit is 16 secondary groups: the first array is accepted and the second, one longer, is
    // refused.
    json gids16 = json::array();
    for (int i = 0; i < 16; ++i) gids16.push_back(i);
    json gids17 = gids16;
    gids17.push_back(16);
    const std::string token64(64, 'k');
    const struct {
        json more;
        // Empty when the case must be accepted. The Uid cases sit on both sides of the 32-bit
        // limit: 4294967295 passes, 4294967296 and -1 do not.
        std::optional<Refusal> refusal;
    } cases[] = {
        {{{"PosixUser", {{"Uid", 4294967295u}, {"Gid", 0}, {"SecondaryGids", gids16}}}},
         std::nullopt},
        {{{"PosixUser", {{"Uid", 1}, {"Gid", 0}, {"SecondaryGids", gids17}}}},
         Refusal{"BadRequest", "Invalid SecondaryGids", 400}},
        {{{"PosixUser", {{"Uid", 1}, {"Gid", 0}, {"SecondaryGids", 5}}}},
         Refusal{"BadRequest", "SecondaryGids must be an array", 400}},
        {{{"PosixUser", {{"Uid", 4294967296u}, {"Gid", 0}}}},
         Refusal{"BadRequest", "Invalid Uid", 400}},
        {{{"PosixUser", {{"Uid", -1}, {"Gid", 0}}}}, Refusal{"BadRequest", "Invalid Uid", 400}},
        {{{"PosixUser", {{"Uid", 1}}}}, Refusal{"BadRequest", "Invalid Gid", 400}},
        {{{"RootDirectory", {{"Path", "/data/../etc"}}}},
         Refusal{"BadRequest", "Path traversal is prohibited", 400}},
        {{{"RootDirectory",
           {{"Path", "/data/./x"},
            {"CreationInfo", {{"OwnerUid", 1}, {"OwnerGid", 1}, {"Permissions", "1000"}}}}}},
         Refusal{"BadRequest", "Permissions cannot exceed 0777", 400}},
        {{{"ClientToken", token64 + "k"}},
         Refusal{"BadRequest", "ClientToken exceeds 64 characters", 400}},
        {{{"ClientToken", token64}}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.more.dump());
        // Each case needs a token of its own: a repeated one would answer an earlier access point
        // instead of making a new one. The last two cases replace it to test the token's length.
        json body = {{"FileSystemId", a}, {"ClientToken", "case" + std::to_string(n++)}};
        body.update(c.more);
        if (c.refusal) {
            EXPECT_EQ(refusal_of([&] { efs().create_point(east, body); }), *c.refusal);
        } else {
            EXPECT_NO_THROW(efs().create_point(east, body));
        }
    }
    // The first point plus the two accepted cases; the repeated token and the refused cases added
    // nothing.
    EXPECT_EQ(efs().points(east, std::nullopt, a).size(), 3u);
}

TEST_F(EfsTest, SettingsRefuseWhatCannotBeHonoured) {
    const auto fs = make("settings");
    // A new file system already has a backup policy and an empty lifecycle list, but no resource
    // policy, so reading that one is refused.
    EXPECT_EQ(efs().setting(east, fs, "BackupPolicy", std::nullopt),
              json({{"BackupPolicy", {{"Status", "DISABLED"}}}}));
    EXPECT_EQ(efs().setting(east, fs, "LifecyclePolicies", std::nullopt),
              json({{"LifecyclePolicies", json::array()}}));
    const Refusal no_policy{"PolicyNotFound", "Resource not found in this region", 404};
    EXPECT_EQ(refusal_of([&] { efs().setting(east, fs, "Policy", std::nullopt); }), no_policy);
    const struct {
        const char* member;
        json value;
        Refusal refusal;
    } refused[] = {
        {"Policy",
         {{"Version", "2012-10-17"}},
         {"UnsupportedOperation",
          "Resource policy enforcement requires IAM/NFS authorization backend", 400}},
        {"BackupPolicy",
         {{"Status", "ENABLED"}},
         {"UnsupportedOperation", "Automatic backup requires AWS Backup", 400}},
        {"FileSystemProtection",
         {{"ReplicationOverwriteProtection", "REPLICATING"}},
         {"BadRequest", "Invalid replication protection", 400}},
        {"LifecyclePolicies",
         json::array({{{"TransitionToIA", "AFTER_1_ACCESS"}}}),
         {"BadRequest", "Invalid lifecycle policy", 400}},
        {"Other", json::object(), {"BadRequest", "Unknown setting", 400}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(refusal_of([&] { efs().setting(east, fs, c.member, c.value); }), c.refusal);
    }
    // The refused policy must not have been stored.
    EXPECT_EQ(refusal_of([&] { efs().setting(east, fs, "Policy", std::nullopt); }), no_policy);
    // Deleting a policy that does not exist succeeds.
    efs().delete_policy(east, fs);

    // Each transition stands in an object of its own.
    const json lifecycle = json::array({{{"TransitionToIA", "AFTER_30_DAYS"}},
                                        {{"TransitionToPrimaryStorageClass", "AFTER_1_ACCESS"}}});
    EXPECT_EQ(efs().setting(east, fs, "LifecyclePolicies", lifecycle),
              json({{"LifecyclePolicies", lifecycle}}));
    const json protection = {{"ReplicationOverwriteProtection", "DISABLED"}};
    efs().setting(east, fs, "FileSystemProtection", protection);
    // Settings are part of the file-system record, so they must come back with it after a restart.
    world.started();
    EXPECT_EQ(efs().setting(east, fs, "LifecyclePolicies", std::nullopt)["LifecyclePolicies"],
              lifecycle);
    EXPECT_EQ(efs().describe(east, fs, std::nullopt)[0]["FileSystemProtection"], protection);
    EXPECT_EQ(refusal_of([&] { efs().setting(west, fs, "BackupPolicy", std::nullopt); }),
              fs_not_found);
}

TEST_F(EfsTest, TagsMergeWithinTheLimitAndShowTheName) {
    const auto fs = make("tags");
    const auto ap = point(fs, "p");
    // Builds `count` tags with the distinct keys `prefix`0, `prefix`1 and so on, so that merging
    // two prefixes adds up their counts.
    const auto many = [](const char* prefix, int count) {
        json out = json::array();
        for (int i = 0; i < count; ++i) {
            out.push_back({{"Key", prefix + std::to_string(i)}, {"Value", "v"}});
        }
        return out;
    };
    efs().tag(east, fs, many("old", 30), {});
    // 30 held and 30 new make 60, above the limit of 50. The whole request is refused, so the 30
    // held tags stay as they were.
    EXPECT_EQ(refusal_of([&] { efs().tag(east, fs, many("new", 30), {}); }),
              Refusal({"ValidationException", "At most 50 tags are supported per resource", 400}));
    EXPECT_EQ(efs().get_tags(east, fs).size(), 30u);
    // One tag comes and "old0" goes, so the count stays 30; removing the key "absent" is no error.
    efs().tag(east, fs, json::array({{{"Key", "Name"}, {"Value", "data"}}}), {"absent", "old0"});
    EXPECT_EQ(efs().get_tags(east, fs).size(), 30u);
    EXPECT_EQ(efs().describe(east, fs, std::nullopt)[0]["Name"], "data");
    // "Name" in the description follows the tag, so it disappears when the tag does.
    efs().tag(east, fs, json::array(), {"Name"});
    EXPECT_FALSE(efs().describe(east, fs, std::nullopt)[0].contains("Name"));

    // The same calls serve access points; the ID alone tells which kind of resource is meant.
    efs().tag(east, ap, json::array({{{"Key", "k"}, {"Value", "v"}}}), {});
    EXPECT_EQ(efs().get_tags(east, ap), std::vector<json>({{{"Key", "k"}, {"Value", "v"}}}));
    EXPECT_EQ(refusal_of([&] { efs().tag(east, "fsap-none", json::array(), {}); }),
              Refusal({"AccessPointNotFound", "Resource not found in this region", 404}));
    // For an ID that is neither a file system's nor an access point's, changing tags and reading
    // them are refused with different codes.
    EXPECT_EQ(refusal_of([&] { efs().tag(east, "fsmt-00000000000000001", json::array(), {}); }),
              fs_not_found);
    EXPECT_EQ(refusal_of([&] { efs().get_tags(east, "fsmt-00000000000000001"); }),
              Refusal({"ResourceNotFound", "Resource not found in this region", 404}));
}

}  // namespace
}  // namespace quoravin::services::efs
