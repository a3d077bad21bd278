/*
 * Runs the store on its fixture: the checks of the settings, the order in which operations refuse,
 * access points, file systems, restarts and the catalog quota. `call` gives an operation's reply,
 * while `error_of` and `failure_text` give a refusal as "Code: message", the latter empty when
 * nothing was thrown. `state()` shows what a call left behind, so that refusals can be checked for
 * side effects too. The restart checks drop `store` and `open()` it again, so what they compare
 * afterwards came back from storage.
 */
#include "services/s3files/file_store.hpp"

#include <gtest/gtest.h>

#include "test_support/s3files_file_store_fixture.hpp"

namespace quoravin::services::s3files {
namespace {

using nlohmann::json;
using test_support::failure_text;

using FileStoreTest = S3FilesStoreFixture;

TEST_F(FileStoreTest, ProviderSettings) {
    // Each settings refusal names the setting by its full path, so the expected texts share this
    // start.
    const std::string v = "ValidationException: s3.files_nfs.";
    const std::string cache = v + "max_cache_bytes must be a whole number from 1 to 67108864";
    const std::string idle = v + "client_idle_seconds must be a whole number from 1 to 86400";
    const std::string bind = v + "bind_ip must be an IPv4 address";
    const std::string advertised = v + "advertised_ipv4 must be an IPv4 address other than 0.0.0.0";
    const auto subnet = [&](const char* id) {
        return v + "subnets key `" + id +
               "` must be a subnet id: \"subnet-\" and 8 or 17 lower-case hexadecimal digits";
    };
    // This text and the next hold the key `subnet-0123abcd`, which has to be the first subnet of
    // `loopback_provider()`: the edits below reach it through `subnets.begin()` and never name it.
    const std::string group =
        v +
        "subnets.subnet-0123abcd.security_groups key `sg-xyz` must be a security group id: "
        "\"sg-\" and 8 or 17 lower-case hexadecimal digits";
    const std::string clients = v +
                                "subnets.subnet-0123abcd.security_groups.sg-0123abcd must be "
                                "a list of one or more client IP addresses";
    // Each edit makes one change to a provider that is otherwise accepted, so the error can only
    // come from that change. An empty `error` means the settings must be accepted. The numeric
    // bounds are tried on both sides: 67108864 passes and 67108865 is refused.
    const struct {
        const char* name;
        std::function<void(LocalNfsConfig&)> edit;
        std::string error;
    } cases[] = {
        {"loopback", [](LocalNfsConfig&) {}, ""},
        {"largest cache", [](LocalNfsConfig& p) { p.max_cache_bytes = 67'108'864; }, ""},
        {"cache too large", [](LocalNfsConfig& p) { p.max_cache_bytes = 67'108'865; }, cache},
        {"no cache", [](LocalNfsConfig& p) { p.max_cache_bytes = 0; }, cache},
        {"idle limit of a day", [](LocalNfsConfig& p) { p.client_idle_seconds = 86'400; }, ""},
        {"idle limit past a day", [](LocalNfsConfig& p) { p.client_idle_seconds = 86'401; }, idle},
        {"no idle limit", [](LocalNfsConfig& p) { p.client_idle_seconds = 0; }, idle},
        {"IPv6 bind", [](LocalNfsConfig& p) { p.bind_ip = "::1"; }, bind},
        {"no address", [](LocalNfsConfig& p) { p.bind_ip = "loopback"; }, bind},
        {"unspecified advertised", [](LocalNfsConfig& p) { p.advertised_ipv4 = "0.0.0.0"; },
         advertised},
        {"IPv6 advertised", [](LocalNfsConfig& p) { p.advertised_ipv4 = "::1"; }, advertised},
        {"17-digit ids",
         [](LocalNfsConfig& p) {
             // Both ids carry 17 digits, the longer of the two lengths taken. The client address
             // is IPv6, which is accepted here although `bind_ip` and `advertised_ipv4` take IPv4
             // only.
             p.subnets = {{"subnet-0123456789abcdef0",
                           LocalSubnet{"v", "z", {{"sg-0123456789abcdef0", {"::1"}}}}}};
         },
         ""},
        {"upper-case subnet",
         [](LocalNfsConfig& p) {
             // The right-hand side, with its copy of the first subnet, is complete before the
             // assignment replaces the map, so the key is all that changes.
             p.subnets = {{"subnet-0123ABCD", p.subnets.begin()->second}};
         },
         subnet("subnet-0123ABCD")},
        {"nine digits",
         [](LocalNfsConfig& p) {
             // `0123abcde` has nine digits: one more than the short form and fewer than the 17 of
             // the long one, so a check for "at least 8" would wrongly let it through.
             p.subnets = {{"subnet-0123abcde", p.subnets.begin()->second}};
         },
         subnet("subnet-0123abcde")},
        {"bad group",
         [](LocalNfsConfig& p) {
             // The address is a good one, which leaves the group's key as the only fault.
             p.subnets.begin()->second.security_groups = {{"sg-xyz", {"127.0.0.1"}}};
         },
         group},
        {"empty group",
         [](LocalNfsConfig& p) {
             // Here the key is good and the list is empty. A group without clients is refused with
             // the same text as a group whose client is not an address.
             p.subnets.begin()->second.security_groups = {{"sg-0123abcd", {}}};
         },
         clients},
        {"not an address",
         [](LocalNfsConfig& p) {
             p.subnets.begin()->second.security_groups = {{"sg-0123abcd", {"host"}}};
         },
         clients},
        {"no subnets", [](LocalNfsConfig& p) { p.subnets.clear(); }, ""},
    };
    // Every case edits a provider of its own, so edits do not add up, while the one `store` takes
    // the settings of all the cases in turn.
    for (const auto& c : cases) {
        auto provider = loopback_provider();
        c.edit(provider);
        EXPECT_EQ(failure_text<AwsError>([&] {
                      store->with_provider(provider, std::make_shared<FilesAllowAll>(), true);
                  }),
                  c.error)
            << c.name;
    }
    // The settings are the accepted loopback ones, so the refusal comes from the last argument,
    // the object store's answer that it is not encrypted.
    EXPECT_EQ(failure_text<AwsError>([&] {
                  store->with_provider(loopback_provider(), std::make_shared<FilesAllowAll>(),
                                       false);
              }),
              "InternalFailure: S3 Files provider requires encrypted durable cache and encrypted "
              "S3 store");
    // No catalog store is attached to this one, and that alone must refuse the provider, even with
    // an encrypted object store. The null S3 service does no harm at construction, because `s3()`
    // checks it only when it is asked for.
    FileStore unstarted(store_account, nullptr, clock, ids, "x/s3files");
    EXPECT_EQ(failure_text<AwsError>([&] {
                  unstarted.with_provider(loopback_provider(), std::make_shared<FilesAllowAll>(),
                                          true);
              }),
              "InternalFailure: S3 Files provider requires encrypted durable cache and encrypted "
              "S3 store");
    // The refused `with_provider` must not have installed its authorizer: `require` gives this
    // answer only while there is none. Had `FilesAllowAll` been kept, the call would not end in
    // this refusal.
    EXPECT_EQ(
        failure_text<AwsError>([&] { unstarted.require("r", "s3:ListBucket", "arn:aws:s3:::b"); }),
        "NotImplemented: NFS authorization provider unavailable");
}

TEST_F(FileStoreTest, RefusalsBeforeAnything) {
    // The store has no provider in this test, and CreateFileSystem asks for one before it looks at
    // its input. The request also lacks a role, which must not be what is reported.
    EXPECT_EQ(error_of("CreateFileSystem", {{"bucket", "arn:aws:s3:::b"}}),
              "NotImplemented: Configure a local NFS provider first");
    EXPECT_EQ(error_of("CreateMountTarget", json::object()),
              "NotImplemented: Configure local NFS networking first");
    // An empty id counts as a missing one, so the answer is a validation error and not "not
    // found".
    EXPECT_EQ(error_of("CreateAccessPoint", {{"fileSystemId", ""}}),
              "ValidationException: Missing string parameter");
    EXPECT_EQ(error_of("GetFileSystem", {{"fileSystemId", "fs-9"}}),
              "ResourceNotFoundException: S3 Files resource not found");
    // The `false` makes a snapshot store that does not seal, which `start` must refuse.
    auto plain = std::make_shared<clients::catalog::MemorySnapshotStore>(false);
    FileStore unsealed(store_account, nullptr, clock, ids, "x/s3files");
    EXPECT_EQ(failure_text<AwsError>([&] {
                  unsealed.start(plain, std::make_shared<clients::catalog::ChangeLog>(
                                            directory.path() / "x", "s3files", "x/s3files", nullptr,
                                            clients::catalog::ChangeLog::Options{}));
              }),
              "InternalFailure: S3 Files requires encrypted storage");
}

// The request layer checks a root directory's bounds as it decodes the call; the refusal waits
// for the operation to read the path, so a call with several faults is refused for the one the
// operation meets first.
TEST_F(FileStoreTest, AnAccessPointIsRefusedForTheFirstFaultItsCreationMeets) {
    // The file system has to exist, so that an unknown id is not the first fault of the cases that
    // name it.
    add_file_system("fs-1");
    // Five directories, where the pattern in the refusal allows one to four.
    const json too_deep = {{"path", "/a/b/c/d/e"}};
    const std::string depth_refusal =
        "ValidationException: 1 validation error detected: Value at 'rootDirectory.path' failed "
        "to satisfy constraint: Member must satisfy regular expression pattern: "
        "(\\/|(\\/(?!\\.)+[^$#<>;;`|&?{}^*/\\n]+){1,4})";
    // Every input has the path that is too deep and at least one more fault. Together the cases
    // fix the order: the file system's id, then the POSIX identity, then the path, and only after
    // it the directory's owner and the client token. Moving a check in the operation changes which
    // text comes back.
    const struct {
        const char* name;
        json input;
        std::string error;
    } cases[] = {
        {"no file system named", {{"rootDirectory", too_deep}},
         "ValidationException: Missing string parameter"},
        {"another identity",
         {{"fileSystemId", "fs-1"}, {"rootDirectory", too_deep}, {"posixUser", {{"uid", 0}}}},
         "NotImplemented: Local NFS exports support fixed nobody POSIX identity only"},
        {"the path, before the directory's owner",
         {{"fileSystemId", "fs-1"},
          {"rootDirectory", {{"path", "/a/b/c/d/e"}, {"creationPermissions", {{"ownerUid", 0}}}}}},
         depth_refusal},
        {"the path, before the token", {{"fileSystemId", "fs-1"}, {"rootDirectory", too_deep},
         {"clientToken", std::string(65, 't')}},
         depth_refusal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of("CreateAccessPoint", c.input), c.error) << c.name;
    // None of the refused calls may have left an access point behind.
    EXPECT_TRUE(state().points.empty());
}

TEST_F(FileStoreTest, AccessPointRootDirectories) {
    add_file_system("fs-1");
    // The path ends in a slash, which the stored path must lose, and the mode is given as octal
    // text.
    const json request{{"fileSystemId", "fs-1"},
                       {"clientToken", "t1"},
                       {"rootDirectory",
                        {{"path", "/a/b/"},
                         {"creationPermissions",
                          {{"ownerUid", 65534}, {"ownerGid", 65534}, {"permissions", "750"}}}}}};
    const auto point = call("CreateAccessPoint", request);
    // The reply holds the path alone: the creation permissions are used to make the directory and
    // are not echoed.
    EXPECT_EQ(point["rootDirectory"], json({{"path", "/a/b"}}));
    // The request named no identity, so the point gets the fixed one, 65534 for both ids.
    EXPECT_EQ(point["posixUser"], json({{"gid", 65534}, {"uid", 65534}}));
    EXPECT_EQ(point["status"], "available");
    EXPECT_EQ(point["accessPointArn"], "arn:aws:s3files:us-east-1:123456789012:access-point/" +
                                           point["accessPointId"].get<std::string>());
    // `nodes` below refers into the file system that `now` holds, so the state is kept in a
    // variable and not read from a temporary.
    auto now = state();
    const auto& nodes = (*now.files.find("fs-1"))->nodes;
    // Node keys have no leading slash. The requested mode goes to the last directory only: `a`,
    // made on the way to `a/b`, gets 0777, and `a/b` gets 0750. They take inodes 2 and 3, parent
    // first, which leaves 4 as the next one.
    EXPECT_EQ(nodes.at("a")->mode, 0777u);
    EXPECT_EQ(nodes.at("a/b")->mode, 0750u);
    EXPECT_EQ(nodes.at("a")->inode, 2u);
    EXPECT_EQ(nodes.at("a/b")->inode, 3u);
    EXPECT_EQ(now.next_inode, 4u);

    // The same request again answers the same record and makes nothing; a changed one is refused.
    const auto again = call("CreateAccessPoint", request);
    EXPECT_EQ(again, point);
    EXPECT_EQ(state().points.size(), 1u);
    // The token is the same but the root directory is left out, so the request differs from the
    // recorded one and is not answered with the old record.
    EXPECT_EQ(error_of("CreateAccessPoint", {{"fileSystemId", "fs-1"}, {"clientToken", "t1"}}),
              "ConflictException: Access-point token parameters changed");

    // The bounds are passed by one: a slash and 100 letters make a path of 101 characters, and the
    // token has 65. The mode "0o755" is refused for its prefix, since only plain octal digits such
    // as "750" are taken.
    const struct {
        const char* name;
        json input;
        std::string error;
    } refusals[] = {
        {"uid 0",
         {{"fileSystemId", "fs-1"}, {"posixUser", {{"uid", 0}, {"gid", 0}}}},
         "NotImplemented: Local NFS exports support fixed nobody POSIX identity only"},
        {"secondary groups",
         {{"fileSystemId", "fs-1"},
          {"posixUser", {{"uid", 65534}, {"gid", 65534}, {"secondaryGids", {1}}}}},
         "NotImplemented: Local NFS exports support fixed nobody POSIX identity only"},
        {"owner",
         {{"fileSystemId", "fs-1"},
          {"rootDirectory",
           {{"path", "/c"}, {"creationPermissions", {{"ownerUid", 0}, {"ownerGid", 65534}}}}}},
         "NotImplemented: Access-point directory ownership must be nobody"},
        {"unsafe",
         {{"fileSystemId", "fs-1"}, {"rootDirectory", {{"path", "/a/../b"}}}},
         "ValidationException: Unsafe filesystem path"},
        {"mode",
         {{"fileSystemId", "fs-1"},
          {"rootDirectory",
           {{"path", "/c"},
            {"creationPermissions",
             {{"ownerUid", 65534}, {"ownerGid", 65534}, {"permissions", "0o755"}}}}}},
         "ValidationException: Invalid octal mode"},
        {"path past 100 characters",
         {{"fileSystemId", "fs-1"}, {"rootDirectory", {{"path", "/" + std::string(100, 'p')}}}},
         "ValidationException: 1 validation error detected: Value at 'rootDirectory.path' failed "
         "to satisfy constraint: Member must have length less than or equal to 100"},
        {"five directories",
         {{"fileSystemId", "fs-1"}, {"rootDirectory", {{"path", "/a/b/c/d/e"}}}},
         "ValidationException: 1 validation error detected: Value at 'rootDirectory.path' failed "
         "to satisfy constraint: Member must satisfy regular expression pattern: "
         "(\\/|(\\/(?!\\.)+[^$#<>;;`|&?{}^*/\\n]+){1,4})"},
        {"long token",
         {{"fileSystemId", "fs-1"}, {"clientToken", std::string(65, 't')}},
         "ValidationException: clientToken must be 1..64 characters"},
        {"no file system",
         {{"fileSystemId", "fs-9"}},
         "ResourceNotFoundException: S3 Files resource not found"},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(error_of("CreateAccessPoint", c.input), c.error) << c.name;
    // The point made first is still the only one, and the counter has not moved from 4: a refused
    // call must not use up inode numbers or leave half of a path behind.
    EXPECT_EQ(state().points.size(), 1u);
    EXPECT_EQ(state().next_inode, 4u);

    // An accepted identity, a root at "/" (no node), a 64-byte token.
    const auto root =
        call("CreateAccessPoint",
             {{"fileSystemId", "fs-1"},
              {"clientToken", std::string(64, 't')},
              {"posixUser", {{"uid", 65534}, {"gid", 65534}, {"secondaryGids", json::array()}}}});
    // A request without a root directory is given "/". Its empty list of secondary groups passes,
    // where the list holding 1 was refused above.
    EXPECT_EQ(root["rootDirectory"]["path"], "/");
    EXPECT_EQ(state().next_inode, 4u);

    // At the bounds: 100 characters, four directories (two of them new).
    const std::string longest = "/a/b/c/" + std::string(93, 'd');
    EXPECT_EQ(call("CreateAccessPoint", {{"fileSystemId", "fs-1"},
                                         {"rootDirectory", {{"path", longest}}}})["rootDirectory"],
              json({{"path", longest}}));
    // `a` and `a/b` exist already and keep their inodes. Only `a/b/c` and the long name below it
    // are made, taking 4 and 5, so the next is 6.
    EXPECT_EQ(state().next_inode, 6u);
}

TEST_F(FileStoreTest, AccessPointsListGetDeleteAndRestart) {
    add_file_system("fs-1");
    add_file_system("fs-2", "us-west-2");
    const auto a =
        call("CreateAccessPoint", {{"fileSystemId", "fs-1"}, {"rootDirectory", {{"path", "/x"}}}});
    const auto b = call("CreateAccessPoint", {{"fileSystemId", "fs-1"}});
    call("CreateAccessPoint", {{"fileSystemId", "fs-2"}}, "us-west-2");
    // The file system exists, but in another region than the call's, and this is told apart from
    // an id that is not known.
    EXPECT_EQ(error_of("CreateAccessPoint", {{"fileSystemId", "fs-2"}}),
              "AccessDeniedException: Region mismatch");
    // The third point belongs to the file system in us-west-2 and must not show up here.
    EXPECT_EQ(call("ListAccessPoints", json::object())["accessPoints"], json::array({a, b}));
    // An access point id in the input does not narrow the list: an unknown one still gives both
    // points.
    EXPECT_EQ(call("ListAccessPoints", {{"accessPointId", "fsap-none"}})["accessPoints"].size(),
              2u);
    EXPECT_EQ(error_of("ListAccessPoints", {{"fileSystemId", "fs-2"}}),
              "AccessDeniedException: Region mismatch");
    EXPECT_EQ(call("GetAccessPoint", {{"accessPointId", a["accessPointId"]}}), a);
    EXPECT_EQ(call("DeleteAccessPoint", {{"accessPointId", b["accessPointId"]}}), json::object());
    // Deleting is not idempotent: the second call for the same point finds nothing and says so.
    EXPECT_EQ(error_of("DeleteAccessPoint", {{"accessPointId", b["accessPointId"]}}),
              "ResourceNotFoundException: S3 Files resource not found");

    // Deleting a file system with an access point needs force; force takes the point too.
    EXPECT_EQ(
        error_of("DeleteFileSystem", {{"fileSystemId", "fs-1"}}),
        "ConflictException: Unmount/delete access points and synchronize edits before deletion");
    const auto text = models::s3files::state_text(state());
    // The store is dropped without `stop`, so no document is written at the end and the changes
    // must be recovered from the log. The old store goes first, before another is opened on the
    // same storage.
    store.reset();
    store = open();
    EXPECT_EQ(models::s3files::state_text(state()), text);
    EXPECT_EQ(call("DeleteFileSystem", {{"fileSystemId", "fs-1"}, {"forceDelete", true}}),
              json::object());
    EXPECT_FALSE(state().files.contains("fs-1"));
    // The point left is the one of `fs-2`: `b` was deleted by its own call and `a` went with
    // `fs-1`.
    EXPECT_EQ(state().points.size(), 1u);
    // This time `stop` writes the document, so the second restart checks that the deletion is kept
    // on that way too.
    store->stop();
    store.reset();
    store = open();
    EXPECT_FALSE(state().files.contains("fs-1"));
    EXPECT_EQ(state().points.size(), 1u);
}

TEST_F(FileStoreTest, FileSystemReadsAndDeletion) {
    add_file_system("fs-1");
    add_file_system("fs-2", "us-west-2");
    // Puts the file system into a state directly: a synchronization error and one edited node.
    // Stored file systems are shared as const, so the change works on a copy and puts that in
    // place of the old one.
    store->transact([](Change& change) {
        auto fs = std::make_shared<FileSystem>(**change.state().files.find("fs-1"));
        fs->error = "Synchronization failed: AccessDenied";
        Node edited;
        edited.inode = 9;
        edited.dirty = true;
        fs->nodes.insert_or_assign("f", std::make_shared<const Node>(edited));
        change.put_file_system("fs-1", std::move(fs));
        return json();
    });
    const auto got = call("GetFileSystem", {{"fileSystemId", "fs-1"}});
    // The status is worked out while reading: the stored description still says "available", as
    // the listing below shows.
    EXPECT_EQ(got["status"], "error");
    EXPECT_EQ(got["statusMessage"], "Synchronization failed: AccessDenied");
    // Listed as stored, without the error status; other regions never listed.
    const auto listed = call("ListFileSystems", json::object())["fileSystems"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].contains("statusMessage"));
    EXPECT_EQ(call("ListFileSystems", {{"bucket", "arn:aws:s3:::other"}})["fileSystems"],
              json::array());
    // Unsynchronised edits hold the deletion back unless it is forced.
    EXPECT_EQ(
        error_of("DeleteFileSystem", {{"fileSystemId", "fs-1"}}),
        "ConflictException: Unmount/delete access points and synchronize edits before deletion");
    // With force, the edit in `f` is given up together with the file system.
    EXPECT_EQ(call("DeleteFileSystem", {{"fileSystemId", "fs-1"}, {"forceDelete", true}}),
              json::object());
    EXPECT_EQ(error_of("GetFileSystem", {{"fileSystemId", "fs-1"}}),
              "ResourceNotFoundException: S3 Files resource not found");
}

TEST_F(FileStoreTest, CatalogQuotaIsExact) {
    add_file_system("fs-1");
    // Both calls of `put_file` count from this size, so the first, refused one must leave the
    // state exactly as it was.
    const auto base = models::s3files::state_text(state()).size();
    // A file whose content brings the state's compact text to `length` bytes.
    const auto put_file = [&](std::size_t length) {
        return failure_text<AwsError>([&] {
            store->transact([&](Change& change) {
                Node file;
                file.inode = 2;
                file.cached = true;
                // What the file costs before its content: its own text and 5 more bytes for the
                // comma, the quoted one-letter path and the colon.
                const auto empty =
                    models::s3files::node_text(file).size() + std::string(R"(,"f":)").size();
                // The content is stored as base64 (4 characters for 3 bytes): the path takes
                // what a multiple of 4 leaves.
                const auto budget = length - base - empty;
                // With a budget of 10, say, 6 bytes of content become 8 base64 characters without
                // padding, and the path `fxx` takes the other 2.
                file.bytes = std::make_shared<const models::s3files::Blocks>(budget / 4 * 3, 'A');
                const auto path = "f" + std::string(budget % 4, 'x');
                change.put_node("fs-1", path, std::make_shared<const Node>(file));
                return json();
            });
        });
    };
    // One byte too many is refused, and the root is still the only node afterwards.
    EXPECT_EQ(put_file(catalog_quota + 1),
              "ServiceQuotaExceededException: File catalog quota exceeded");
    EXPECT_EQ((*state().files.find("fs-1"))->nodes.size(), 1u);
    EXPECT_EQ(put_file(catalog_quota), "");
    // A state of exactly the quota is accepted, and measuring it again proves that the sizes
    // worked out above were right to the byte.
    EXPECT_EQ(models::s3files::state_text(state()).size(), catalog_quota);
}

}  // namespace
}  // namespace quoravin::services::s3files
