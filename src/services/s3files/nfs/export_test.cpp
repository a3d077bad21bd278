/*
 * Checks the status mapping, the lookups by file id and name, and an export working on a store.
 * The first tests need no store: they run on the hand-built `tree()`. The others share a fixture
 * that adds "fs-1" with a mount target, change the stored file system through `edit`, and then
 * compare the returned statuses or the questions that the authorizer recorded. Steps within a test
 * depend on their order, as an edit or a denied action stays in force until a later step takes it
 * back.
 */
#include "services/s3files/nfs/export.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

#include "test_support/s3files_file_store_fixture.hpp"

namespace quoravin::services::s3files::nfs {

namespace {

using json = nlohmann::json;

// Refuses the actions in `denied` with the provider's 403 and records every question.
class GateAuthorizer final : public FilesAuthorizer {
  public:
    // Records the question before refusing it, so `asked` also shows the one that ended a
    // procedure. The method is const, which is why the lock and the list are mutable.
    void require(std::string_view role, std::string_view action,
                 std::string_view resource) const override {
        std::lock_guard lock(mutex);
        asked.push_back(std::string(action) + " " + std::string(resource));
        if (denied.contains(std::string(action))) {
            throw AwsError("AccessDenied", "denied " + std::string(role), 403);
        }
    }
    std::set<std::string> denied;
    mutable std::mutex mutex;
    mutable std::vector<std::string> asked;
};

// The result points to a const node: a test changes a tree by putting another node at the path,
// not by editing the one there.
models::s3files::NodePtr node(std::uint64_t inode, bool directory, std::uint32_t mode,
                              bool deleted = false) {
    models::s3files::Node made;
    made.inode = inode;
    made.directory = directory;
    made.mode = mode;
    made.deleted = deleted;
    return std::make_shared<const models::s3files::Node>(made);
}

// The tree: "" (1), "d" (2), "d/e" (3), "d/e/f.txt" (4), "shut" (5, mode 0600), "gone" (6,
// deleted), "again" (6 deleted, then "again2" 6 live).
models::s3files::FileSystem tree() {
    models::s3files::FileSystem fs;
    fs.nodes.insert_or_assign("", node(1, true, 0777));
    fs.nodes.insert_or_assign("d", node(2, true, 0755));
    fs.nodes.insert_or_assign("d/e", node(3, true, 0700));
    fs.nodes.insert_or_assign("d/e/f.txt", node(4, false, 0644));
    fs.nodes.insert_or_assign("shut", node(5, true, 0600));
    fs.nodes.insert_or_assign("gone", node(7, false, 0644, true));
    // Two nodes share inode 8 and the deleted one comes first by path, so a lookup that stopped at
    // the first match would not reach "a2".
    fs.nodes.insert_or_assign("a1", node(8, false, 0644, true));
    fs.nodes.insert_or_assign("a2", node(8, false, 0644));
    // Built outside a change: indexed by hand.
    models::s3files::index_nodes(fs);
    return fs;
}

TEST(NfsStatus, ByHttpStatusAlone) {
    // The error's code and text are the same for every row, which leaves the HTTP status as the
    // only thing that can decide.
    const struct {
        std::uint16_t status;
        Status expected;
    } cases[] = {{403, Status::acces}, {404, Status::stale}, {409, Status::exist},
                 {507, Status::nospc}, {400, Status::io},    {500, Status::io},
                 {501, Status::io}};
    for (const auto& c : cases) {
        EXPECT_EQ(nfs_status(AwsError("AnyCode", "any", c.status)), c.expected) << c.status;
    }
}

TEST(NfsNodes, FileIdsResolveToTheFirstLiveNode) {
    const auto fs = tree();
    auto found = resolve_node(fs, 3);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value().path, "d/e");
    EXPECT_EQ(resolve_node(fs, 7).status(), Status::stale);  // only deleted nodes
    EXPECT_EQ(resolve_node(fs, 99).status(), Status::stale);
    auto live = resolve_node(fs, 8);
    ASSERT_TRUE(live.ok());
    EXPECT_EQ(live.value().path, "a2");
    EXPECT_EQ(resolve_node(fs, 1).value().path, "");
}

TEST(NfsNodes, ChildPaths) {
    const auto fs = tree();
    // Each refused row has one cause: the bad names are asked in the root, a live directory with
    // the search bit, and the bad directories with the good name "a". Of those, 4 is a file, 5
    // lacks the search bit, 7 is deleted and 42 does not exist. The explicit length 3 keeps the
    // NUL inside its name.
    const struct {
        FileId dir;
        std::string name;
        Status status;
        std::string path;
    } cases[] = {
        {1, "a", Status::ok, "a"},      {3, "a", Status::ok, "d/e/a"},
        {2, "e", Status::ok, "d/e"},    {1, ".", Status::acces, ""},
        {1, "..", Status::acces, ""},   {1, "", Status::acces, ""},
        {1, "x/y", Status::acces, ""},  {1, std::string("x\0y", 3), Status::acces, ""},
        {1, "x\\y", Status::acces, ""}, {1, "\xff\xfe", Status::inval, ""},
        {4, "a", Status::notdir, ""},   {5, "a", Status::acces, ""},
        {7, "a", Status::stale, ""},    {42, "a", Status::stale, ""},
    };
    for (const auto& c : cases) {
        const auto got = Export::child(fs, c.dir, c.name);
        EXPECT_EQ(got.status(), c.status) << c.dir << " " << c.name;
        if (got.ok()) {
            EXPECT_EQ(got.value(), c.path);
        }
    }
}

class ExportGateTest : public S3FilesStoreFixture {
  protected:
    // `authorizer` and `exported` are members and so exist before this body runs. The export can
    // be built ahead of its file system because it keeps only the ids and looks them up on each
    // call.
    ExportGateTest() {
        auto provider = loopback_provider();
        store->with_provider(provider, authorizer, true);
        add_file_system("fs-1");
        add_mount_target();
    }
    // Changes the stored file system.
    void edit(const std::function<void(FileSystem&)>& change_it) {
        store->transact([&](Change& change) {
            // The stored file system is shared and not changed in place: the edit works on a copy,
            // which replaces the old one within the same transaction. The empty JSON returned is a
            // result that nobody reads.
            auto fs = std::make_shared<FileSystem>(**change.state().files.find("fs-1"));
            change_it(*fs);
            change.put_file_system("fs-1", std::move(fs));
            return json();
        });
    }
    // Replaces the whole policy with this one statement. It is stored as text, which the gate
    // parses anew on each call.
    void policy(const json& statement) {
        edit([&](FileSystem& fs) {
            fs.policy = json{{"Version", "2012-10-17"}, {"Statement", {statement}}}.dump();
        });
    }
    static json allow(const json& actions, const json& condition = nullptr) {
        json statement{
            {"Effect", "Allow"}, {"Principal", "*"}, {"Action", actions}, {"Resource", "*"}};
        // Without a condition the member is left out entirely, not written as null.
        if (!condition.is_null()) statement["Condition"] = condition;
        return statement;
    }
    // The gate's answers for a mount and a write.
    std::pair<Status, Status> gate() {
        return {exported.store(false).status(), exported.store(true).status()};
    }

    std::shared_ptr<GateAuthorizer> authorizer = std::make_shared<GateAuthorizer>();
    // `store` belongs to the base class and is ready by now. The handle key is derived at this
    // moment, so a secret given to the store later does not reach this export.
    Export exported{"fs-1", "fsmt-1", store, store->synchronizer()};
};

TEST_F(ExportGateTest, PolicyDecidesMountAndWrite) {
    using Pair = std::pair<Status, Status>;
    EXPECT_EQ(gate(), Pair(Status::ok, Status::ok));  // no policy: the role's listing only
    // This is the last question of the write gate, and it is still the bucket listing: the gate
    // asks the role nothing more for a write.
    EXPECT_EQ(authorizer->asked.back(), "s3:ListBucket arn:aws:s3:::b");
    // No row leans on the one before, as each replaces the policy. The only statement is an Allow,
    // so a condition that does not hold leaves nothing that allows, and both answers become ACCES.
    // The gate reports "false" for secure transport, and "vpc-0123abcd" is the VPC it finds for
    // the target's subnet.
    const struct {
        const char* name;
        json statement;
        Pair expected;
    } cases[] = {
        {"mount only", allow("s3files:ClientMount"), {Status::ok, Status::acces}},
        {"both",
         allow(json{"s3files:ClientMount", "s3files:ClientWrite"}),
         {Status::ok, Status::ok}},
        {"secure transport",
         allow("s3files:*", {{"Bool", {{"aws:SecureTransport", "true"}}}}),
         {Status::acces, Status::acces}},
        {"source vpc",
         allow("s3files:*", {{"StringEquals", {{"aws:SourceVpc", "vpc-0123abcd"}}}}),
         {Status::ok, Status::ok}},
        {"other vpc",
         allow("s3files:*", {{"StringEquals", {{"aws:SourceVpc", "vpc-99999999"}}}}),
         {Status::acces, Status::acces}},
        {"principal account",
         allow("s3files:*", {{"StringEquals", {{"aws:PrincipalAccount", store_account}}}}),
         {Status::ok, Status::ok}},
    };
    for (const auto& c : cases) {
        policy(c.statement);
        EXPECT_EQ(gate(), c.expected) << c.name;
    }
}

TEST_F(ExportGateTest, RefusalsOfTheGate) {
    using Pair = std::pair<Status, Status>;
    // IO and not ACCES: a policy that cannot be read gives no verdict on the client.
    edit([](FileSystem& fs) { fs.policy = "{not json"; });
    EXPECT_EQ(gate(), Pair(Status::io, Status::io));
    // Drops the broken policy in the same edit, so that only the error is left to cause the next
    // refusal.
    edit([](FileSystem& fs) {
        fs.policy.reset();
        fs.error = "bucket gone";
    });
    EXPECT_EQ(gate(), Pair(Status::acces, Status::acces));
    // The error has to go before the role is denied: both answer ACCES, and with both in place the
    // test could not tell which one refused.
    edit([](FileSystem& fs) { fs.error.reset(); });
    authorizer->denied = {"s3:ListBucket"};
    EXPECT_EQ(gate(), Pair(Status::acces, Status::acces));
    authorizer->denied.clear();
    // Each of these two exports has one id that the store lacks, first the mount target and then
    // the file system.
    EXPECT_EQ(Export("fs-1", "fsmt-2", store, store->synchronizer()).store(false).status(),
              Status::stale);
    EXPECT_EQ(Export("fs-2", "fsmt-1", store, store->synchronizer()).store(false).status(),
              Status::stale);
    // Without an authorizer every procedure answers IO.
    auto bare = std::make_shared<FileStore>(store_account, nullptr, clock, ids, "x/s3files");
    bare->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                std::make_shared<clients::catalog::ChangeLog>(
                    directory.path() / "bare", "s3files", "x/s3files", nullptr,
                    clients::catalog::ChangeLog::Options{}));
    // The fixture's helpers add to `store`, so the bare store takes its place while they run and
    // is swapped back after. Without the file system and target in it the gate would answer STALE
    // before reaching the missing authorizer.
    std::swap(store, bare);
    add_file_system("fs-1");
    add_mount_target();
    std::swap(store, bare);
    EXPECT_EQ(Export("fs-1", "fsmt-1", bare, bare->synchronizer()).store(false).status(),
              Status::io);
    // An empty weak pointer locks to null, just as one does whose store has been destroyed.
    EXPECT_EQ(Export("fs-1", "fsmt-1", std::weak_ptr<FileStore>(), store->synchronizer())
                  .store(false)
                  .status(),
              Status::stale);
}

TEST_F(ExportGateTest, ObjectPermissions) {
    edit([](FileSystem& fs) {
        fs.prefix = "p/";
        fs.nodes.insert_or_assign("a.txt", node(9, false, 0644));
        fs.nodes.insert_or_assign("old", node(10, false, 0644, true));
    });
    authorizer->asked.clear();
    EXPECT_EQ(exported.permission(9, std::nullopt, "s3:PutObject"), Status::ok);
    EXPECT_EQ(authorizer->asked.back(), "s3:PutObject arn:aws:s3:::b/p/a.txt");
    // "n.txt" is not in the tree: the question is about the key it would get, with the prefix in
    // front.
    EXPECT_EQ(exported.permission(1, "n.txt", "s3:PutObject"), Status::ok);
    EXPECT_EQ(authorizer->asked.back(), "s3:PutObject arn:aws:s3:::b/p/n.txt");
    // Node 10 is deleted, so its id no longer resolves and there is no key to ask about.
    EXPECT_EQ(exported.permission(10, std::nullopt, "s3:PutObject"), Status::stale);
    EXPECT_EQ(exported.permission(1, "..", "s3:PutObject"), Status::acces);
    // A rename asks the deletion of the source first and stops at its refusal.
    authorizer->denied = {"s3:DeleteObject"};
    authorizer->asked.clear();
    EXPECT_EQ(exported.rename(1, "a.txt", 1, "b.txt"), Status::acces);
    EXPECT_EQ(authorizer->asked.back(), "s3:DeleteObject arn:aws:s3:::b/p/a.txt");
    // `rfind` with position 0 matches at the start only, so a result of 0 would mean that the
    // target's s3:PutObject was asked although the source had been refused.
    for (const auto& asked : authorizer->asked) EXPECT_NE(asked.rfind("s3:PutObject", 0), 0u);
    // A policy that lets the client mount but not write refuses the write side only.
    authorizer->denied.clear();
    policy(allow("s3files:ClientMount"));
    EXPECT_EQ(exported.write(9, 0, "x").status(), Status::acces);
    EXPECT_TRUE(exported.getattr(9).ok());
    // "/" is stripped to the empty path, which is where the root node lies.
    EXPECT_EQ(exported.resolve_mount_path("/").value(), root_id);
    EXPECT_EQ(exported.readlink(9).status(), Status::notsupp);
}

TEST_F(ExportGateTest, HandlesNameTheirFileSystemAndHoldWhileTheSecretDoes) {
    Export same("fs-1", "fsmt-other", store, store->synchronizer());
    Export other("fs-2", "fsmt-1", store, store->synchronizer());
    const auto handle = exported.id_to_handle(root_id, 4);
    // The two exports differ only in the mount target, which has no part in the handle key.
    EXPECT_EQ(same.handle_to_id(handle).value().id, 4u);
    // Another file system id gives another key, so the handle is well formed but not one of its
    // own: STALE, whereas text that is no handle at all gets BADHANDLE.
    EXPECT_EQ(other.handle_to_id(handle).status(), Status::stale);
    EXPECT_EQ(exported.handle_to_id("12345").status(), Status::badhandle);
    // A later store with the same secret (a restart) takes the handles; one that drew its own
    // does not.
    FileStore::HandleSecret secret{};
    secret.fill(3);
    store->with_handle_secret(secret);
    // Needs a new export, because `exported` derived its key before the secret was set.
    const auto before =
        Export("fs-1", "fsmt-1", store, store->synchronizer()).id_to_handle(root_id, 4);
    // These stores hold no file system. The handle still resolves, since `contains` answers for
    // the file system's root before it looks at the state, which leaves the key as the only thing
    // under test.
    const auto later = [&] {
        return std::make_shared<FileStore>(store_account, nullptr, clock, ids, "ns");
    };
    auto restarted = later();
    restarted->with_handle_secret(secret);
    EXPECT_EQ(Export("fs-1", "fsmt-1", restarted, restarted->synchronizer())
                  .handle_to_id(before)
                  .value()
                  .id,
              4u);
    // Gets no secret from the test, so its key differs from the one the handle was made with.
    const auto drawn = later();
    EXPECT_EQ(Export("fs-1", "fsmt-1", drawn, drawn->synchronizer()).handle_to_id(before).status(),
              Status::stale);
}

TEST_F(ExportGateTest, AMountReachesNothingOutsideItsRoot) {
    const auto pub = exported.mkdir(root_id, "pub").value().fileid;
    const auto deep = exported.mkdir(pub, "deep").value().fileid;
    const auto inside = exported.create(deep, "in.txt", {}).value().fileid;
    const auto outside = exported.create(root_id, "out.txt", {}).value().fileid;
    const auto beside = exported.mkdir(root_id, "pubs").value().fileid;  // "pub" begins its name
    // Each pair goes through a handle and back, which puts it to `contains`. The row with `beside`
    // needs the slash test there, {deep, pub} shows that a parent is not below its child, and 999
    // names no node, once as the id and once as the root.
    const struct {
        FileId root;
        FileId id;
        Status status;
    } cases[] = {
        {pub, pub, Status::ok},        {pub, deep, Status::ok},
        {pub, inside, Status::ok},     {root_id, outside, Status::ok},
        {pub, root_id, Status::stale}, {pub, outside, Status::stale},
        {pub, beside, Status::stale},  {deep, pub, Status::stale},
        {pub, 999, Status::stale},     {999, inside, Status::stale},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exported.handle_to_id(exported.id_to_handle(c.root, c.id)).status(), c.status)
            << c.root << " " << c.id;
    }
    // The mount's handle with the root's file id written into it.
    auto forged = exported.id_to_handle(pub, pub);
    forged[16] = static_cast<char>(root_id);
    EXPECT_EQ(exported.handle_to_id(forged).status(), Status::stale);
    // Starts again from a fresh handle, so that each of the two changed bytes is judged alone.
    forged = exported.id_to_handle(pub, pub);
    forged[8] = static_cast<char>(root_id);
    EXPECT_EQ(exported.handle_to_id(forged).status(), Status::stale);
    // ".." climbs nowhere, at the mount's root as anywhere.
    EXPECT_EQ(exported.lookup(pub, "..").status(), Status::acces);
}

}  // namespace

}  // namespace quoravin::services::s3files::nfs
