/*
 * Exercises the mount-target operations against a store with loopback NFS settings, from the
 * request down to the listening port. Most tests go through the operations by name and compare
 * whole replies or error texts; others write records straight into the state to reach shapes that
 * creation refuses. Real TCP binds show whether an export holds its port. The restart test closes
 * and reopens the store several times, and has to install the provider settings again after each
 * opening, because a reopened store has none.
 */
#include <gtest/gtest.h>

#include "clients/net/listener.hpp"
#include "models/internal_headers.hpp"
#include "services/s3files/admission.hpp"
#include "services/s3files/nfs/exports.hpp"
#include "test_support/s3files_file_store_fixture.hpp"

namespace quoravin::services::s3files {

namespace {

using json = nlohmann::json;

// Starts each test with the provider installed and one file system, "fs-1", and no mount targets.
class FilesMountTargetsTest : public S3FilesStoreFixture {
  protected:
    FilesMountTargetsTest() {
        install(*store);
        add_file_system("fs-1");
    }
    static LocalNfsConfig provider() {
        auto provider = loopback_provider();
        // Taken before the second subnet is added, so that begin() is a subnet of the loopback
        // provider itself and not the new one.
        auto& groups = provider.subnets.begin()->second.security_groups;
        // A second group on the same subnet with other clients, one of them IPv6, lets the tests
        // change groups and see the admitted addresses change.
        groups["sg-89abcdef"] = {"127.0.0.3", "::1"};
        // The other subnet has a group of its own, so that a group can be known to the settings
        // and still be wrong for the target's subnet.
        provider.subnets["subnet-4567cdef"] =
            LocalSubnet{"vpc-4567cdef", "use1-az2", {{"sg-4567cdef", {"127.0.0.1"}}}};
        return provider;
    }
    static void install(FileStore& into, const LocalNfsConfig& settings = provider()) {
        into.with_provider(settings, std::make_shared<FilesAllowAll>(), true);
    }
    static json creation(json extra = json::object()) {
        json input{{"fileSystemId", "fs-1"},
                   {"subnetId", "subnet-0123abcd"},
                   {"securityGroups", {"sg-0123abcd"}}};
        // Replaces whole members: a null in `extra` leaves the member present with the value null,
        // and a "securityGroups" in it replaces the default list instead of adding to it.
        input.update(extra);
        return input;
    }
    // Puts the mount target `id` as the state holds it.
    void put(const std::string& id, const json& record) {
        store->transact([&](Change& change) {
            change.put_target(id, std::make_shared<const json>(record));
            return json();
        });
    }
    bool allowed(const std::string& id, const std::string& peer) {
        // The parsed address is dereferenced at once, so `peer` must be a well-formed IP address.
        return client_allowed(*store, id, *models::ip_network::address(peer));
    }
};

TEST_F(FilesMountTargetsTest, CreationRefusalsStoreNothing) {
    // Each input breaks one rule of an otherwise valid creation, apart from the empty object,
    // which stops at its missing file system. An ARN is not reduced to its id, so it finds no file
    // system. A group list that is no array is a validation error, while an empty array, a number
    // in the list and a group of the other subnet all count as unconfigured groups.
    const struct {
        json input;
        std::string error;
    } cases[] = {
        {json::object(), "ValidationException: Missing string parameter"},
        {creation({{"fileSystemId", "arn:aws:s3files:us-east-1:123456789012:file-system/fs-1"}}),
         "ResourceNotFoundException: S3 Files resource not found"},
        {creation({{"subnetId", nullptr}}), "ValidationException: Missing string parameter"},
        {creation({{"subnetId", "subnet-99999999"}}),
         "NotImplemented: Subnet has no local NFS mapping"},
        {creation({{"securityGroups", "sg-0123abcd"}}),
         "ValidationException: Explicit mapped securityGroups required"},
        {creation({{"securityGroups", json::array()}}),
         "NotImplemented: Unconfigured security group"},
        {creation({{"securityGroups", {"sg-4567cdef"}}}),
         "NotImplemented: Unconfigured security group"},
        {creation({{"securityGroups", {1}}}), "NotImplemented: Unconfigured security group"},
        {creation({{"ipv6Address", nullptr}}),
         "NotImplemented: Only configured provider IPv4 address supported"},
        {creation({{"ipAddressType", "DUAL_STACK"}}),
         "NotImplemented: Only configured provider IPv4 address supported"},
        {creation({{"ipv4Address", "127.0.0.9"}}),
         "NotImplemented: Only configured provider IPv4 address supported"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of("CreateMountTarget", c.input), c.error) << c.input;
    // The input is valid, so only the region of the request, which differs from that of "fs-1",
    // can cause this refusal.
    EXPECT_EQ(error_of("CreateMountTarget", creation(), "eu-west-1"),
              "AccessDeniedException: Region mismatch");
    // Holds after all the refusals together: none of them got as far as saving a "creating"
    // record.
    EXPECT_TRUE(state().targets.empty());
}

// An access point or a mount target stores the principal whose call made it (a role's session:
// its role) beside the record; no reply shows it, and an update keeps it.
TEST_F(FilesMountTargetsTest, TheCreatorIsStoredAndNeverShown) {
    const std::string role = "arn:aws:iam::123456789012:role/worker";
    // The caller is given as an assumed-role session, while the stored creator is expected to be
    // the role: "assumed-role/worker/session-1" becomes "role/worker".
    auto request = test_support::store_request("us-east-1", "s3files");
    request.headers[std::string(models::request::verified_arn_header)] =
        "arn:aws:sts::123456789012:assumed-role/worker/session-1";
    const auto as_her = [&](std::string_view operation, const json& input) {
        return quoravin::routes::s3files::execute(*store, request, operation, input);
    };
    // The same steps run for both kinds, so each row carries its operation names, its id and list
    // members, and the part of the state its records live in.
    const struct {
        const char* create;
        json input;
        const char* id;
        const char* get;
        const char* list;
        const char* listed;
        models::PersistentMap<std::string, JsonPtr> FilesState::*records;
    } kinds[] = {
        {"CreateAccessPoint",
         {{"fileSystemId", "fs-1"}, {"clientToken", "t"}},
         "accessPointId",
         "GetAccessPoint",
         "ListAccessPoints",
         "accessPoints",
         &FilesState::points},
        {"CreateMountTarget", creation(), "mountTargetId", "GetMountTarget", "ListMountTargets",
         "mountTargets", &FilesState::targets},
    };
    const auto creator = [&](const auto& kind, const json& id) {
        // Reads the stored record directly, since no reply can show the creator.
        return models::s3files::creator_of(**(state().*kind.records).find(id.get<std::string>()));
    };
    std::vector<json> hers;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.create);
        const auto made = as_her(kind.create, kind.input);
        const auto id = made[kind.id];
        hers.push_back(id);
        EXPECT_EQ(creator(kind, id), role);
        std::vector<json> replies{made, as_her(kind.get, {{kind.id, id}})};
        // Has to come before the unverified creation below, which adds a second record of the same
        // kind to "fs-1".
        const auto listed = call(kind.list, {{"fileSystemId", "fs-1"}});
        for (const auto& item : listed[kind.listed]) replies.push_back(item);
        // The creation, the read and exactly one listed item; a listing that came back empty would
        // otherwise let the loop below pass without checking it.
        ASSERT_EQ(replies.size(), 3u);
        for (const auto& reply : replies) EXPECT_FALSE(reply.contains("creator")) << reply;
        EXPECT_EQ(replies[1], made);
        // Made with no verified caller, it names none.
        auto unverified = kind.input;
        // The token "t" already belongs to the first access point, so a new one is needed to get a
        // second record. Mount targets take no token here.
        if (unverified.contains("clientToken")) unverified["clientToken"] = "u";
        EXPECT_EQ(creator(kind, call(kind.create, unverified)[kind.id]), "");
    }
    // The replayed access point, the updated mount target.
    const auto point = as_her("CreateAccessPoint", kinds[0].input);
    // The same token and input give back the first access point's id, so this reply comes from the
    // replay path and not from a new creation.
    EXPECT_EQ(point[kinds[0].id], hers[0]);
    EXPECT_FALSE(point.contains("creator"));
    const auto updated = call("UpdateMountTarget",
                              {{"mountTargetId", hers[1]}, {"securityGroups", {"sg-89abcdef"}}});
    EXPECT_FALSE(updated.contains("creator"));
    // The update was sent without the verified caller, yet the role is still stored: an update
    // neither drops the creator nor replaces it with its own caller.
    EXPECT_EQ(creator(kinds[1], hers[1]), role);
}

TEST_F(FilesMountTargetsTest, CreateListensUpdateListDelete) {
    // The type is the one accepted text, the numeric address is ignored because only a text is
    // compared, and the repeated group is kept twice, as the expected reply shows.
    const auto created =
        call("CreateMountTarget", creation({{"ipAddressType", "IPV4_ONLY"},
                                            {"ipv4Address", 17},
                                            {"securityGroups", {"sg-0123abcd", "sg-0123abcd"}}}));
    const auto id = created["mountTargetId"].get<std::string>();
    // Whole-object equality also fails on an unexpected member. The port is not known beforehand,
    // so it is copied from the reply and checked by the bind below.
    EXPECT_EQ(created, (json{{"availabilityZoneId", "use1-az1"},
                             {"fileSystemId", "fs-1"},
                             {"ipv4Address", "127.0.0.1"},
                             {"localPort", created["localPort"]},
                             {"mountTargetId", id},
                             {"ownerId", store_account},
                             {"securityGroups", {"sg-0123abcd", "sg-0123abcd"}},
                             {"status", "available"},
                             {"subnetId", "subnet-0123abcd"},
                             {"vpcId", "vpc-0123abcd"}}));
    EXPECT_TRUE(store->exports().exporting(id));
    const auto port = created["localPort"].get<std::uint16_t>();
    // Binding the same address must fail, which shows that the port in the reply is really being
    // listened on.
    EXPECT_THROW(clients::net::TcpListener::bind("127.0.0.1:" + std::to_string(port)),
                 clients::net::BindError);
    // An identical request makes another target with its own port; creation has no idempotency by
    // input.
    const auto second = call("CreateMountTarget", creation());
    EXPECT_NE(second["mountTargetId"], created["mountTargetId"]);
    EXPECT_NE(second["localPort"], created["localPort"]);

    EXPECT_EQ(
        error_of("UpdateMountTarget", {{"mountTargetId", id}, {"securityGroups", json::array()}}),
        "NotImplemented: Unconfigured security group");
    // A missing list is a validation error, unlike the empty list above, which is an array and
    // fails only at the mapping.
    EXPECT_EQ(error_of("UpdateMountTarget", {{"mountTargetId", id}}),
              "ValidationException: securityGroups required");
    EXPECT_EQ(error_of("UpdateMountTarget",
                       {{"mountTargetId", "fsmt-0"}, {"securityGroups", {"sg-89abcdef"}}}),
              "ResourceNotFoundException: S3 Files resource not found");
    const auto updated =
        call("UpdateMountTarget",
             {{"mountTargetId", id}, {"securityGroups", {"sg-89abcdef", "sg-0123abcd"}}});
    // Starts from the creation's reply, so the comparison also shows that the port and the status
    // survive an update.
    auto expected = created;
    expected["securityGroups"] = {"sg-89abcdef", "sg-0123abcd"};
    EXPECT_EQ(updated, expected);
    EXPECT_EQ(call("GetMountTarget", {{"mountTargetId", id}}), expected);

    // Listing: by file system, by an access point's file system, every one of the region.
    store->transact([&](Change& change) {
        // Written straight to the state with the single member that the listing reads from an
        // access point.
        change.put_point("fsap-1", std::make_shared<const json>(json{{"fileSystemId", "fs-1"}}));
        return json();
    });
    const auto count = [&](const json& input, const std::string& region = "us-east-1") {
        return call("ListMountTargets", input, region)["mountTargets"].size();
    };
    EXPECT_EQ(count({{"fileSystemId", "fs-1"}}), 2u);
    EXPECT_EQ(count({{"accessPointId", "fsap-1"}}), 2u);
    // "fsap-9" does not exist, so no filter applies and both targets of the region are listed.
    EXPECT_EQ(count({{"accessPointId", "fsap-9"}}), 2u);
    // Without a filter another region gives an empty list and no "Region mismatch", because its
    // records are merely skipped.
    EXPECT_EQ(count(json::object(), "eu-west-1"), 0u);
    // The file system wins over the access point: "fsap-1" alone would list two targets, but the
    // unknown "fs-9" is the filter and gives 404.
    EXPECT_EQ(error_of("ListMountTargets", {{"fileSystemId", "fs-9"}, {"accessPointId", "fsap-1"}}),
              "ResourceNotFoundException: S3 Files resource not found");
    // Two targets exist and one fits on the page, so a token for the rest must follow.
    const auto first = call("ListMountTargets", {{"maxResults", 1}});
    EXPECT_EQ(first["mountTargets"].size(), 1u);
    EXPECT_TRUE(first.contains("nextToken"));

    EXPECT_EQ(call("DeleteMountTarget", {{"mountTargetId", id}}), json::object());
    EXPECT_FALSE(store->exports().exporting(id));
    // The same bind that failed while the target existed succeeds now, so the deletion has closed
    // the listener before replying.
    EXPECT_NO_THROW(clients::net::TcpListener::bind("127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(error_of("DeleteMountTarget", {{"mountTargetId", id}}),
              "ResourceNotFoundException: S3 Files resource not found");
    EXPECT_EQ(error_of("GetMountTarget", {{"mountTargetId", id}}),
              "ResourceNotFoundException: S3 Files resource not found");
    // A file system's deletion ends the exports of the targets it removed.
    const auto other = second["mountTargetId"].get<std::string>();
    // At this point "fs-1" still has the access point "fsap-1" and the second mount target.
    call("DeleteFileSystem", {{"fileSystemId", "fs-1"}, {"forceDelete", true}});
    EXPECT_FALSE(store->exports().exporting(other));
}

TEST_F(FilesMountTargetsTest, RestartListensOnTheSavedPort) {
    const auto created = call("CreateMountTarget", creation());
    const auto id = created["mountTargetId"].get<std::string>();
    const auto port = created["localPort"].get<std::uint16_t>();
    // The old store has to go before the next one opens, or its listener would still hold the port
    // that the restart needs.
    store.reset();
    store = open();
    install(*store);
    store->exports().restart_exports();
    EXPECT_TRUE(store->exports().exporting(id));
    // The port comes from the saved record; a newly chosen one would break clients that mounted
    // the old address.
    EXPECT_EQ(call("GetMountTarget", {{"mountTargetId", id}})["localPort"], port);
    store->exports().restart_exports();  // running already: nothing happens

    // The saved port held by another listener; the subnet gone from the settings.
    store.reset();
    // Takes the port while no store is running and keeps it until the end of the test.
    auto holder = clients::net::TcpListener::bind("127.0.0.1:" + std::to_string(port));
    store = open();
    install(*store);
    EXPECT_EQ(test_support::failure_text<AwsError>([&] { store->exports().restart_exports(); }),
              "InternalFailure: NFS public bind failed");
    EXPECT_FALSE(store->exports().exporting(id));
    // Unlike a failed creation, a failed restart keeps the record, so the target can be started
    // again later.
    EXPECT_EQ(state().targets.size(), 1u);
    store.reset();
    store = open();
    auto moved = provider();
    moved.subnets.erase("subnet-0123abcd");
    install(*store, moved);
    // The port is still held here, so getting this error and not the bind failure shows that the
    // subnet is looked up before the bind.
    EXPECT_EQ(test_support::failure_text<AwsError>([&] { store->exports().restart_exports(); }),
              "NotImplemented: Saved target subnet mapping unavailable");
    store.reset();
    store = open();
    // Opened without installing any settings: a saved target alone is enough to make the restart
    // fail.
    EXPECT_EQ(test_support::failure_text<AwsError>([&] { store->exports().restart_exports(); }),
              "NotImplemented: NFS provider unavailable");
}

TEST_F(FilesMountTargetsTest, ClientAdmission) {
    // These records are put into the state directly and no export is started for them; admission
    // is decided from the record and the provider settings alone.
    const json available{{"fileSystemId", "fs-1"},
                         {"status", "available"},
                         {"subnetId", "subnet-0123abcd"},
                         {"securityGroups", {"sg-0123abcd"}}};
    auto with = [&](const char* member, const json& value) {
        auto record = available;
        record[member] = value;
        return record;
    };
    put("fsmt-a", available);
    // Names a group of the other subnet first and one of its own second: the foreign group admits
    // nobody but does not spoil the valid one after it.
    put("fsmt-b", with("securityGroups", {"sg-4567cdef", "sg-89abcdef"}));
    put("fsmt-c", with("status", "creating"));
    put("fsmt-d", with("subnetId", "subnet-99999999"));
    // From here on the members have the wrong type, a text for the list and a number for the
    // subnet. They must refuse the client, not throw.
    put("fsmt-e", with("securityGroups", "sg-0123abcd"));
    put("fsmt-f", with("subnetId", 7));
    const struct {
        const char* target;
        const char* peer;
        bool allowed;
    } cases[] = {
        {"fsmt-a", "127.0.0.1", true},
        {"fsmt-a", "127.0.0.3", false},         // listed under a group the target lacks
        {"fsmt-a", "::ffff:127.0.0.1", false},  // an IPv4-mapped peer is not the IPv4 entry
        {"fsmt-b", "127.0.0.3", true},
        {"fsmt-b", "::1", true},
        {"fsmt-b", "127.0.0.1", false},  // its group sg-4567cdef is not the subnet's
        {"fsmt-c", "127.0.0.1", false},
        {"fsmt-d", "127.0.0.1", false},
        {"fsmt-e", "127.0.0.1", false},
        {"fsmt-f", "127.0.0.1", false},
        {"fsmt-z", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowed(c.target, c.peer), c.allowed) << c.target << " " << c.peer;
    }
}

}  // namespace

}  // namespace quoravin::services::s3files
