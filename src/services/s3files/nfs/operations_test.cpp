#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "test_support/s3files_file_store_fixture.hpp"
#include "services/s3files/nfs/export.hpp"

namespace quoravin::services::s3files::nfs {

namespace {

using json = nlohmann::json;
using clients::nfs3::SetAttributes;
using clients::nfs3::SetTime;

// A store with one file system "fs-1" under prefix "p/", one mount target and every action
// allowed; its export and helpers to plant nodes and read them back.
class ExportOperationsTest : public S3FilesStoreFixture {
  protected:
    ExportOperationsTest() {
        auto provider = loopback_provider();
        provider.max_cache_bytes = 1000;
        store->with_provider(provider, std::make_shared<FilesAllowAll>(), true);
        add_file_system("fs-1");
        add_file_system("fs-2");
        store->transact([&](Change& change) {
            auto fs = std::make_shared<FileSystem>(**change.state().files.find("fs-1"));
            fs->prefix = "p/";
            change.put_file_system("fs-1", std::move(fs));
            change.put_target("fsmt-1",
                              std::make_shared<const json>(json{{"fileSystemId", "fs-1"},
                                                                {"status", "available"},
                                                                {"subnetId", "subnet-0123abcd"}}));
            change.put_point(
                "fsap-1", std::make_shared<const json>(json{{"fileSystemId", "fs-1"},
                                                            {"rootDirectory", {{"path", "/d/"}}}}));
            change.put_point(
                "fsap-2", std::make_shared<const json>(
                              json{{"fileSystemId", "fs-2"}, {"rootDirectory", {{"path", "/"}}}}));
            return json();
        });
    }

    // Plants a node at `path` of fs-1 with the next inode; its inode.
    FileId plant(const std::string& path, bool directory, std::uint32_t mode,
                 const std::string& content = "", bool deleted = false) {
        FileId inode = 0;
        store->transact([&](Change& change) {
            Node made;
            made.inode = inode = change.state().next_inode;
            made.directory = directory;
            made.mode = mode;
            made.bytes = std::make_shared<const models::s3files::Blocks>(content);
            made.size = content.size();
            made.deleted = deleted;
            made.modified = 1'600'000'000;
            made.accessed = 1'600'000'001;
            change.set_next_inode(inode + 1);
            change.put_node("fs-1", path, std::make_shared<const Node>(made));
            return json();
        });
        return inode;
    }
    // The node at `path` of fs-1, or null.
    NodePtr at(const std::string& path) {
        const auto fs = state().files.find("fs-1");
        const auto* node = (*fs)->nodes.find(path);
        return node == nullptr ? nullptr : *node;
    }
    std::string content(const std::string& path) { return std::string(at(path)->content()); }
    std::uint64_t generation() { return (*state().files.find("fs-1"))->generation; }

    std::int64_t now() const { return 1'700'000'000; }

    Export exported{"fs-1", "fsmt-1", store, store->synchronizer()};
};

TEST_F(ExportOperationsTest, TheRootAndItsAttributes) {
    EXPECT_EQ(exported.root(), root_id);
    const auto root = exported.getattr(root_id);
    ASSERT_TRUE(root.ok());
    const auto& a = root.value();
    EXPECT_EQ(a.type, clients::nfs3::FileType::directory);
    EXPECT_EQ(a.nlink, 2u);
    EXPECT_EQ(a.mode, 0777u);
    EXPECT_EQ(a.uid, models::s3files::nobody);
    EXPECT_EQ(a.gid, models::s3files::nobody);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.fsid, 1u);
    const auto file = plant("f.txt", false, 0644, "hello");
    const auto attributes = exported.getattr(file).value();
    EXPECT_EQ(attributes.type, clients::nfs3::FileType::regular);
    EXPECT_EQ(attributes.nlink, 1u);
    EXPECT_EQ(attributes.size, 5u);
    EXPECT_EQ(attributes.used, 5u);
    EXPECT_EQ(attributes.fileid, file);
    EXPECT_EQ(attributes.atime.seconds, 1'600'000'001u);
    EXPECT_EQ(attributes.mtime.seconds, 1'600'000'000u);
    EXPECT_EQ(attributes.ctime, attributes.mtime);
    Node before_epoch;
    before_epoch.modified = -5;
    EXPECT_EQ(node_attributes(before_epoch).mtime.seconds, 0u);
    const auto info = exported.fsinfo(file);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value().maxfilesize, 1000u);
    EXPECT_EQ(info.value().attributes.fileid, file);
    EXPECT_EQ(exported.fsinfo(999).status(), Status::stale);
}

TEST_F(ExportOperationsTest, MountPaths) {
    const auto d = plant("d", true, 0755);
    const auto e = plant("d/e", true, 0755);
    plant("f.txt", false, 0644);
    plant("gone", true, 0755, "", true);
    const struct {
        std::string path;
        Status status;
        FileId id;
    } cases[] = {
        {"/", Status::ok, root_id},      {"", Status::ok, root_id},
        {"///", Status::ok, root_id},    {"/d/e/", Status::ok, e},
        {"/fsap-1", Status::ok, d},      {"/fsap-2", Status::acces, 0},
        {"/f.txt", Status::noent, 0},    {"/gone", Status::noent, 0},
        {"/none", Status::noent, 0},     {"/a/../b", Status::io, 0},
        {"/\xff\xfe", Status::inval, 0},
    };
    for (const auto& c : cases) {
        const auto got = exported.resolve_mount_path(c.path);
        EXPECT_EQ(got.status(), c.status) << c.path;
        if (got.ok()) {
            EXPECT_EQ(got.value(), c.id) << c.path;
        }
    }
}

TEST_F(ExportOperationsTest, LookupsAndReads) {
    const auto d = plant("d", true, 0755);
    const auto file = plant("d/f.txt", false, 0644, "0123456789");
    const auto shut = plant("d/shut", false, 0200, "x");
    plant("d/gone", false, 0644, "", true);
    const auto big = plant("big", false, 0644, std::string(3 * 1'048'576 / 1000, 'b'));
    EXPECT_EQ(exported.lookup(root_id, "d").value(), d);
    EXPECT_EQ(exported.lookup(d, "f.txt").value(), file);
    const struct {
        FileId dir;
        std::string name;
        Status status;
    } lookups[] = {
        {root_id, ".", Status::acces}, {root_id, "..", Status::acces}, {file, "x", Status::notdir},
        {d, "gone", Status::noent},    {d, "none", Status::noent},     {999, "x", Status::stale},
    };
    for (const auto& c : lookups) {
        EXPECT_EQ(exported.lookup(c.dir, c.name).status(), c.status) << c.name;
    }
    const struct {
        FileId id;
        std::uint64_t offset;
        std::uint32_t count;
        Status status;
        std::string data;
        bool eof;
    } reads[] = {
        {file, 0, 4, Status::ok, "0123", false}, {file, 8, 4, Status::ok, "89", true},
        {file, 10, 4, Status::ok, "", true},     {file, 99, 4, Status::ok, "", true},
        {file, 0, 0, Status::ok, "", false},     {file, 2, 8, Status::ok, "23456789", true},
        {d, 0, 1, Status::isdir, "", false},     {shut, 0, 1, Status::acces, "", false},
        {999, 0, 1, Status::stale, "", false},
    };
    for (const auto& c : reads) {
        const auto got = exported.read(c.id, c.offset, c.count);
        EXPECT_EQ(got.status(), c.status) << c.id << " " << c.offset;
        if (!got.ok()) continue;
        EXPECT_EQ(got.value().data, c.data) << c.id << " " << c.offset;
        EXPECT_EQ(got.value().eof, c.eof) << c.id << " " << c.offset;
    }
    EXPECT_EQ(exported.read(big, 0, 5000).value().data.size(), 3145u);
}

TEST_F(ExportOperationsTest, ReadsAreCutAtOneMebibyte) {
    // Above the store's cache limit only for this test's plant: reads slice what is held.
    const std::string held(3 * 1'048'576, 'r');
    const auto file = plant("three", false, 0644, held);
    const auto got = exported.read(file, 0, 3 * 1'048'576);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().data.size(), 1'048'576u);
    EXPECT_FALSE(got.value().eof);
}

TEST_F(ExportOperationsTest, ListingsPageByFileId) {
    const auto d = plant("d", true, 0755);
    // The 1,500 files in one transaction.
    std::vector<FileId> ids;
    store->transact([&](Change& change) {
        for (int k = 0; k < 1500; ++k) {
            Node made;
            made.inode = change.state().next_inode;
            made.mode = 0644;
            change.set_next_inode(made.inode + 1);
            ids.push_back(made.inode);
            change.put_node("fs-1", "d/f" + std::to_string(k), std::make_shared<const Node>(made));
        }
        return json();
    });
    plant("d/sub", true, 0755);
    plant("d/sub/deep", false, 0644);
    plant("d/removed", false, 0644, "", true);
    plant("dx", false, 0644);  // a sibling whose name begins like the directory's
    auto first = exported.readdir(d, 0, 4096);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first.value().entries.size(), 1024u);
    EXPECT_FALSE(first.value().end);
    EXPECT_EQ(first.value().entries.front().fileid, ids.front());
    EXPECT_EQ(first.value().entries.front().name, "f0");
    auto rest = exported.readdir(d, first.value().entries.back().fileid, 4096);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(rest.value().entries.size(), 477u);  // 476 files and "sub"
    EXPECT_TRUE(rest.value().end);
    EXPECT_EQ(rest.value().entries.back().name, "sub");
    const auto empty = plant("empty", true, 0755);
    EXPECT_TRUE(exported.readdir(empty, 0, 10).value().end);
    EXPECT_TRUE(exported.readdir(empty, 0, 10).value().entries.empty());
    EXPECT_FALSE(exported.readdir(d, 0, 0).value().end);
    EXPECT_TRUE(exported.readdir(root_id, 0, 10).value().end);  // d, dx, empty
    EXPECT_EQ(exported.readdir(root_id, 0, 10).value().entries.size(), 3u);
    const auto file = plant("file", false, 0644);
    const auto gone = plant("gone", true, 0755, "", true);
    const auto shut = plant("shut", true, 0300);
    EXPECT_EQ(exported.readdir(file, 0, 10).status(), Status::notdir);
    EXPECT_EQ(exported.readdir(gone, 0, 10).status(), Status::stale);
    EXPECT_EQ(exported.readdir(shut, 0, 10).status(), Status::acces);
    EXPECT_EQ(exported.symlink(root_id, "l", "t", {}).status(), Status::notsupp);
    EXPECT_EQ(Export("fs-9", "fsmt-9", store, store->synchronizer()).readlink(1).status(),
              Status::notsupp);
}

TEST_F(ExportOperationsTest, AListingFirstFillsTheDirectChildrenItsImportRulesName) {
    const auto d = plant("d", true, 0755);
    plant("d/sub", true, 0755);
    // Content not held; there is no bucket, so a fill that is tried fails with NFS3ERR_IO.
    const auto away = [&](const std::string& path, std::uint64_t size) {
        Node node = *at(path);
        store->transact([&](Change& change) {
            node.cached = false;
            node.size = size;
            change.put_node("fs-1", path, std::make_shared<const Node>(node));
            return json();
        });
    };
    plant("d/sub/deep", false, 0644);
    away("d/sub/deep", 10);
    plant("d/f", false, 0644);
    away("d/f", 10);
    const struct {
        const char* name;
        json rules;
        Status status;
    } cases[] = {
        {"no rules", json(), Status::ok},
        {"small enough",
         json::array(
             {{{"trigger", "ON_DIRECTORY_FIRST_ACCESS"}, {"prefix", ""}, {"sizeLessThan", 1000}}}),
         Status::io},
        {"too big",
         json::array(
             {{{"trigger", "ON_DIRECTORY_FIRST_ACCESS"}, {"prefix", ""}, {"sizeLessThan", 10}}}),
         Status::ok},
        {"other trigger",
         json::array({{{"trigger", "ON_FILE_ACCESS"}, {"prefix", ""}, {"sizeLessThan", 1000}}}),
         Status::ok},
        {"prefix of the key",
         json::array({{{"trigger", "ON_DIRECTORY_FIRST_ACCESS"},
                       {"prefix", "p/d/"},
                       {"sizeLessThan", 1000}}}),
         Status::io},
        {"another prefix",
         json::array({{{"trigger", "ON_DIRECTORY_FIRST_ACCESS"},
                       {"prefix", "p/e/"},
                       {"sizeLessThan", 1000}}}),
         Status::ok},
        {"size not a number",
         json::array({{{"trigger", "ON_DIRECTORY_FIRST_ACCESS"},
                       {"prefix", ""},
                       {"sizeLessThan", "1000"}}}),
         Status::ok},
    };
    for (const auto& c : cases) {
        store->transact([&](Change& change) {
            auto fs = std::make_shared<FileSystem>(**change.state().files.find("fs-1"));
            fs->synchronization =
                c.rules.is_null() ? json::object() : json{{"importDataRules", c.rules}};
            change.put_file_system("fs-1", std::move(fs));
            return json();
        });
        EXPECT_EQ(exported.readdir(d, 0, 10).status(), c.status) << c.name;
    }
    // A file below a subdirectory is never filled by its parent's listing.
    Node held = *at("d/f");
    store->transact([&](Change& change) {
        held.cached = true;
        held.size = 0;
        change.put_node("fs-1", "d/f", std::make_shared<const Node>(held));
        auto fs = std::make_shared<FileSystem>(**change.state().files.find("fs-1"));
        fs->synchronization = json{{"importDataRules", cases[1].rules}};
        change.put_file_system("fs-1", std::move(fs));
        return json();
    });
    EXPECT_EQ(exported.readdir(d, 0, 10).status(), Status::ok);
    EXPECT_EQ(exported.readdir(exported.lookup(d, "sub").value(), 0, 10).status(), Status::io);
}

TEST_F(ExportOperationsTest, Creation) {
    const auto before = generation();
    auto made = exported.create(root_id, "new.txt", {});
    ASSERT_TRUE(made.ok());
    auto node = at("new.txt");
    EXPECT_EQ(node->mode, 0666u);
    EXPECT_TRUE(node->dirty);
    EXPECT_TRUE(node->cached);
    EXPECT_EQ(node->modified, now());
    EXPECT_EQ(made.value().fileid, node->inode);
    EXPECT_EQ(generation(), before + 2);  // the creation and its attributes
    auto dir = exported.mkdir(root_id, "dir");
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir.value().attributes.mode, 0777u);
    EXPECT_EQ(dir.value().attributes.nlink, 2u);
    EXPECT_FALSE(at("dir")->dirty);
    EXPECT_EQ(exported.create_exclusive(root_id, "new.txt").status(), Status::exist);
    const auto ro = plant("ro", true, 0555);
    const auto unsearchable = plant("unsearchable", true, 0600);
    const struct {
        FileId dir;
        std::string name;
        Status status;
    } refusals[] = {
        {root_id, "new.txt", Status::exist},
        {root_id, "dir", Status::exist},
        {ro, "x", Status::acces},
        {unsearchable, "x", Status::acces},
        {root_id, "..", Status::acces},
        {at("new.txt")->inode, "x", Status::notdir},
        {999, "x", Status::stale},
        {root_id, std::string(longest_key - 2 + 1, 'k'), Status::nametoolong},
    };
    for (const auto& c : refusals) {
        const auto state_before = generation();
        EXPECT_EQ(exported.mkdir(c.dir, c.name).status(), c.status) << c.name.size();
        EXPECT_EQ(exported.create(c.dir, c.name, {}).status(), c.status) << c.name.size();
        EXPECT_EQ(generation(), state_before);
    }
    // 255 bytes is the protocol's own bound; the key's is measured with the prefix.
    EXPECT_TRUE(exported.mkdir(root_id, std::string(longest_key - 2, 'k')).ok());
}

TEST_F(ExportOperationsTest, CreateAppliesItsAttributesAndKeepsTheFileOnTheirRefusal) {
    SetAttributes setuid;
    setuid.mode = 04755;
    EXPECT_EQ(exported.create(root_id, "a", setuid).status(), Status::inval);
    EXPECT_EQ(at("a")->mode, 0666u);
    SetAttributes root_owner;
    root_owner.uid = 1000;
    EXPECT_EQ(exported.create(root_id, "b", root_owner).status(), Status::acces);
    EXPECT_NE(at("b"), nullptr);
    SetAttributes sized;
    sized.mode = 0600;
    sized.size = 4;
    auto made = exported.create(root_id, "c", sized);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.value().attributes.mode, 0600u);
    EXPECT_EQ(content("c"), std::string(4, '\0'));
}

TEST_F(ExportOperationsTest, AFileMadeOverATombstoneKeepsItsVersion) {
    const auto old = plant("t.txt", false, 0644, "old", true);
    Node gone = *at("t.txt");
    store->transact([&](Change& change) {
        gone.base = "v1";
        change.put_node("fs-1", "t.txt", std::make_shared<const Node>(gone));
        return json();
    });
    auto made = exported.create(root_id, "t.txt", {});
    ASSERT_TRUE(made.ok());
    EXPECT_NE(made.value().fileid, old);
    EXPECT_EQ(at("t.txt")->base, std::optional<std::string>("v1"));
    EXPECT_FALSE(at("t.txt")->deleted);
    EXPECT_EQ(at("t.txt")->size, 0u);
}

TEST_F(ExportOperationsTest, Writes) {
    const auto file = plant("f", false, 0644);
    auto wrote = exported.write(file, 10, "abc");
    ASSERT_TRUE(wrote.ok());
    EXPECT_EQ(wrote.value().size, 13u);
    EXPECT_EQ(content("f"), std::string(10, '\0') + "abc");
    EXPECT_EQ(wrote.value().mtime.seconds, static_cast<std::uint32_t>(now()));
    EXPECT_EQ(wrote.value().atime.seconds, 1'600'000'001u);  // untouched
    EXPECT_TRUE(at("f")->dirty);
    ASSERT_TRUE(exported.write(file, 1, "Z").ok());
    EXPECT_EQ(content("f"), std::string(1, '\0') + "Z" + std::string(8, '\0') + "abc");
    const auto dir = plant("d", true, 0755);
    const auto readonly = plant("ro", false, 0444, "r");
    const auto other = plant("other", false, 0644, std::string(500, 'o'));
    const auto gone = plant("gone", false, 0644, "", true);
    const struct {
        FileId id;
        std::uint64_t offset;
        std::string data;
        Status status;
    } refusals[] = {
        {dir, 0, "x", Status::isdir},
        {readonly, 0, "x", Status::acces},
        {gone, 0, "x", Status::stale},
        {file, 1000, "x", Status::nospc},              // past the limit
        {file, UINT64_MAX - 1, "xyz", Status::nospc},  // overflows
        {file, 499, "x", Status::nospc},               // the total: 1 + 500 + 500
    };
    for (const auto& c : refusals) {
        const auto before = generation();
        EXPECT_EQ(exported.write(c.id, c.offset, c.data).status(), c.status) << c.offset;
        EXPECT_EQ(generation(), before);
    }
    EXPECT_EQ(content("f").size(), 13u);
    (void)other;
    // Up to the limit exactly, nothing else held: passes; one byte more does not.
    store->transact([&](Change& change) {
        change.put_node("fs-1", "other", nullptr);
        change.put_node("fs-1", "ro", nullptr);
        return json();
    });
    EXPECT_TRUE(exported.write(file, 999, "x").ok());
    SetAttributes too_big;
    too_big.size = 1001;
    EXPECT_EQ(exported.setattr(file, too_big).status(), Status::nospc);
}

TEST_F(ExportOperationsTest, AttributeChanges) {
    const auto file = plant("f", false, 0444, "abcdef");
    const auto dir = plant("d", true, 0755);
    const auto set = [&](FileId id, auto&& fill) {
        SetAttributes changes;
        fill(changes);
        return exported.setattr(id, changes);
    };
    // A read-only file may still be cut.
    auto cut = set(file, [](SetAttributes& s) { s.size = 2; });
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(content("f"), "ab");
    EXPECT_EQ(at("f")->modified, 1'600'000'000);
    ASSERT_TRUE(set(file, [](SetAttributes& s) { s.size = 0; }).ok());
    EXPECT_EQ(at("f")->size, 0u);
    const struct {
        const char* name;
        FileId id;
        std::function<void(SetAttributes&)> fill;
        Status status;
    } cases[] = {
        {"mode 0777", file, [](SetAttributes& s) { s.mode = 0777; }, Status::ok},
        {"mode 01000", file, [](SetAttributes& s) { s.mode = 01000; }, Status::inval},
        {"setuid", file, [](SetAttributes& s) { s.mode = 04755; }, Status::inval},
        {"uid nobody", file, [](SetAttributes& s) { s.uid = 65534; }, Status::ok},
        {"uid 0", file, [](SetAttributes& s) { s.uid = 0; }, Status::acces},
        {"gid 0", file, [](SetAttributes& s) { s.gid = 0; }, Status::acces},
        {"directory size", dir,
         [](SetAttributes& s) {
             s.mode = 0700;
             s.size = 0;
         },
         Status::isdir},
        {"nanoseconds", file,
         [](SetAttributes& s) {
             s.mtime = {SetTime::How::client_time, {5, 1'000'000'000}};
         },
         Status::inval},
        {"atime nanoseconds", file,
         [](SetAttributes& s) {
             s.atime = {SetTime::How::client_time, {5, 1'000'000'000}};
         },
         Status::inval},
        {"last nanosecond", file,
         [](SetAttributes& s) {
             s.mtime = {SetTime::How::client_time, {5, 999'999'999}};
         },
         Status::ok},
        {"gone", 999, [](SetAttributes&) {}, Status::stale},
    };
    for (const auto& c : cases) {
        const auto before = state();
        const auto got = set(c.id, c.fill);
        EXPECT_EQ(got.status(), c.status) << c.name;
        if (c.status != Status::ok) {
            EXPECT_EQ(*at("f"), **(*before.files.find("fs-1"))->nodes.find("f")) << c.name;
            EXPECT_EQ(*at("d"), **(*before.files.find("fs-1"))->nodes.find("d")) << c.name;
        }
    }
    EXPECT_EQ(at("f")->modified, 5);
    EXPECT_EQ(at("d")->mode, 0755u);  // the refused mode of the same call was discarded
    // Times alone: a file becomes dirty, a directory does not.
    Node clean = *at("f");
    store->transact([&](Change& change) {
        clean.dirty = false;
        change.put_node("fs-1", "f", std::make_shared<const Node>(clean));
        return json();
    });
    ASSERT_TRUE(set(file, [](SetAttributes& s) { s.atime.how = SetTime::How::server_time; }).ok());
    EXPECT_TRUE(at("f")->dirty);
    EXPECT_EQ(at("f")->accessed, now());
    ASSERT_TRUE(set(dir, [](SetAttributes& s) { s.atime.how = SetTime::How::server_time; }).ok());
    EXPECT_FALSE(at("d")->dirty);
}

TEST_F(ExportOperationsTest, Removal) {
    const auto a = plant("a", true, 0755);
    plant("a/dead", false, 0644, "", true);
    plant("ab", false, 0644);
    plant("a.txt", false, 0644);
    const auto b = plant("b", true, 0755);
    plant("b/live", false, 0644, "kept");
    const auto ro = plant("ro", true, 0555);
    plant("ro/x", false, 0644);
    const struct {
        FileId dir;
        std::string name;
        Status status;
    } cases[] = {
        {root_id, "b", Status::notempty}, {ro, "x", Status::acces},
        {root_id, "none", Status::noent}, {999, "x", Status::stale},
        {root_id, "a", Status::ok},       {b, "live", Status::ok},
        {b, "live", Status::ok},  // a tombstone again
        {root_id, "b", Status::ok},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exported.remove(c.dir, c.name), c.status) << c.name;
    }
    EXPECT_TRUE(at("a")->deleted);
    EXPECT_FALSE(at("a")->dirty);
    EXPECT_TRUE(at("b/live")->deleted);
    EXPECT_TRUE(at("b/live")->dirty);
    EXPECT_EQ(content("b/live"), "kept");
    EXPECT_EQ(at("b/live")->modified, now());
    EXPECT_EQ(exported.getattr(a).status(), Status::stale);
}

TEST_F(ExportOperationsTest, Renames) {
    const auto src = plant("s.txt", false, 0640, "data");
    const auto dir = plant("dir", true, 0755);
    const auto closed = plant("closed", true, 0500);
    plant("closed/in", false, 0644, "in");
    const auto closed2 = plant("closed2", true, 0500);
    plant("taken", false, 0644);
    plant("dead", false, 0644, "", true);
    const struct {
        FileId from_dir;
        std::string from;
        FileId to_dir;
        std::string to;
        Status status;
    } refusals[] = {
        {root_id, "none", root_id, "x", Status::noent},
        {root_id, "dir", root_id, "x", Status::notsupp},
        {root_id, "s.txt", root_id, "taken", Status::exist},
        {root_id, "s.txt", root_id, "s.txt", Status::exist},
        {root_id, "s.txt", root_id, std::string(longest_key, 'n'), Status::nametoolong},
    };
    for (const auto& c : refusals) {
        const auto before = generation();
        EXPECT_EQ(exported.rename(c.from_dir, c.from, c.to_dir, c.to), c.status) << c.to;
        EXPECT_EQ(generation(), before);
    }
    ASSERT_EQ(exported.rename(root_id, "s.txt", root_id, "dead"), Status::ok);
    EXPECT_EQ(exported.getattr(src).status(), Status::stale);
    const auto moved = exported.lookup(root_id, "dead");
    ASSERT_TRUE(moved.ok());
    EXPECT_NE(moved.value(), src);
    const auto node = at("dead");
    EXPECT_EQ(content("dead"), "data");
    EXPECT_EQ(node->mode, 0640u);
    EXPECT_EQ(node->accessed, 1'600'000'001);
    EXPECT_EQ(node->modified, now());
    EXPECT_TRUE(node->dirty);
    EXPECT_FALSE(node->base);
    EXPECT_TRUE(at("s.txt")->deleted);
    // No write bit on either directory is needed.
    EXPECT_EQ(exported.rename(closed, "in", closed2, "out"), Status::ok);
    (void)dir;
}

TEST_F(ExportOperationsTest, ARenameOfContentNotHeldBringsItInFirst) {
    plant("far", false, 0644);
    Node away = *at("far");
    store->transact([&](Change& change) {
        away.cached = false;
        away.size = 7;
        away.base = "v1";
        change.put_node("fs-1", "far", std::make_shared<const Node>(away));
        return json();
    });
    // Without a bucket to read from the content cannot come in: the rename is refused whole.
    EXPECT_EQ(exported.rename(root_id, "far", root_id, "near"), Status::io);
    EXPECT_FALSE(at("far")->deleted);
    EXPECT_EQ(at("near"), nullptr);
}

}  // namespace

}  // namespace quoravin::services::s3files::nfs
