/*
 * Exercises the synchronisation against an in-memory S3 service and a file store that share one
 * manual clock. A typical test edits the bucket directly or stages node changes, moves the clock
 * past the quiet period, runs a pass and compares the tree with the key's versions. Tests of the
 * index and of metadata parsing build their nodes by hand and need no store. Time moves only when
 * a test advances the clock, so the waits and ages below are exact.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "models/base64.hpp"
#include "services/s3/backing_objects.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3files_file_store_fixture.hpp"
#include "services/s3files/sync/cache.hpp"
#include "services/s3files/sync/index.hpp"
#include "services/s3files/sync/staging.hpp"
#include "services/s3files/sync/synchronizer.hpp"

namespace quoravin::services::s3files::sync {

namespace {

using json = nlohmann::json;

constexpr const char* fs_id = "fs-0123456789abcdef0";
constexpr std::int64_t day = 86400;

// A FileStore over a real S3 service with the versioned bucket "fsb", and one file system
// over "fsb/data/" whose rules import everything below 1 MiB; one clock for both.
class SyncFixture : public ::testing::Test {
  protected:
    // The versioned bucket comes first, since a pass refuses one without versioning. The store is
    // started and given its provider before the file system is put in through a transaction.
    SyncFixture() {
        s3->bucket_settings().create_bucket_with_acl("fsb", "us-east-1", std::nullopt);
        versioning("Enabled");
        auto provider = loopback_provider();
        // 1 MiB, the same number as the import rule's size bound below, so an object that the rule
        // covers also fits the cache by itself.
        provider.max_cache_bytes = 1 << 20;
        store =
            std::make_shared<FileStore>(store_account, std::make_shared<s3::S3BackingObjects>(s3),
                                        clock, ids, std::string(store_account) + "/s3files");
        store->start(catalog,
                     std::make_shared<clients::catalog::ChangeLog>(
                         directory.path(), "s3files", std::string(store_account) + "/s3files",
                         nullptr, clients::catalog::ChangeLog::Options{}));
        store->with_provider(provider, std::make_shared<FilesAllowAll>(), true);
        store->transact([&](Change& change) {
            FileSystem fs;
            fs.description = {{"fileSystemId", fs_id},
                              {"roleArn", "arn:aws:iam::123456789012:role/files"},
                              {"tags", json::array()}};
            fs.region = "us-east-1";
            fs.bucket = "fsb";
            fs.prefix = "data/";
            fs.synchronization = {
                {"importDataRules", json::array({{{"prefix", "data/"},
                                                  {"trigger", "ON_FILE_ACCESS"},
                                                  {"sizeLessThan", 1 << 20}}})},
                {"expirationDataRules", json::array({{{"daysAfterLastAccess", 1}}})}};
            put_with_root(change, fs_id, std::move(fs));
            return json();
        });
    }

    void versioning(const std::string& status) {
        s3->bucket_settings().put_setting(
            "fsb", "versioning",
            "<VersioningConfiguration><Status>" + status + "</Status></VersioningConfiguration>");
    }
    // Writes to the bucket behind the file store's back, as another S3 client would. The returned
    // version id is what a node's `base` is compared with.
    std::string put(const std::string& key, const std::string& body,
                    models::s3::Headers headers = {}) {
        return *s3->objects().put_object("fsb", key, body, std::move(headers), {})->version_id;
    }
    // Delete markers are counted too, so a key written once and then deleted has 2.
    std::uint64_t versions(const std::string& key) {
        const auto* found = s3->bucket("fsb")->versions.find(key);
        return found ? found->size() : 0;
    }
    models::s3::ObjectPtr current(const std::string& key) {
        const auto* found = s3->bucket("fsb")->objects.find(key);
        return found ? *found : nullptr;
    }
    // The shared pointer is copied out and stays a fixed snapshot; later changes do not show in
    // it, so tests call this again.
    FileSystemPtr fs() {
        FileSystemPtr out;
        store->look([&](const FilesState& state) { out = *state.files.find(fs_id); });
        return out;
    }
    NodePtr node(const std::string& path) {
        const auto* found = fs()->nodes.find(path);
        return found ? *found : nullptr;
    }
    // The node must exist, and content is held only once it was cached or written.
    std::string content(const std::string& path) { return std::string(node(path)->content()); }
    std::uint64_t sync() { return store->synchronizer().synchronize(fs_id); }
    // Lets the files written so far go quiet, so that the next pass writes them back.
    void settle() { clock->advance(std::chrono::seconds(settle_seconds + 1)); }
    // Runs `staging` in one transaction at the clock's time.
    void stage(const std::function<void(Change&, std::int64_t)>& staging) {
        // Read once before the transaction, so every edit in it carries the same second.
        const auto now = store->now_seconds();
        store->transact([&](Change& change) {
            staging(change, now);
            return json();
        });
    }
    // Creates the file when it is missing or a tombstone. The write starts at 0 and does not cut,
    // so a shorter body over longer cached content would leave the old tail.
    void write_file(const std::string& path, const std::string& body) {
        const auto existing = node(path);
        stage([&](Change& change, std::int64_t now) {
            if (!existing || existing->deleted) {
                create_node(change, fs_id, path, false, std::nullopt, now);
            }
            write_range(change, fs_id, path, 0, body, now);
        });
    }

    test_support::TempDirectory directory;
    // Declared before `s3`, whose initialiser uses it. Its start value comes back as the
    // modification time of objects put before the clock moves.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'700'000'000)));
    std::shared_ptr<ids::SequentialIds> ids = std::make_shared<ids::SequentialIds>();
    std::shared_ptr<s3::S3> s3 = s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                                                    std::make_shared<s3::testing::MemoryCatalog>(),
                                                    std::make_shared<ids::RandomIds>(), clock);
    std::shared_ptr<clients::catalog::MemorySnapshotStore> catalog =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    std::shared_ptr<FileStore> store;
};

// Each row pairs a header value with what is read from it. Modes are octal up to 777 with at most
// one leading plus; anything else falls back to 0666.
TEST(SyncMetadata, ModeAndTimeReadBack) {
    const struct {
        std::optional<std::string> value;
        std::uint32_t mode;
    } modes[] = {{std::nullopt, 0666}, {"", 0666},   {"755", 0755}, {"+644", 0644},
                 {"+", 0666},          {"-1", 0666}, {"9", 0666},   {"1000", 0666},
                 {"777", 0777},        {"0", 0},     {"++7", 0666}, {"0000000755", 0755}};
    for (const auto& c : modes) {
        EXPECT_EQ(imported_mode(c.value), c.mode) << c.value.value_or("(none)");
    }
    const struct {
        std::optional<std::string> value;
        std::int64_t seconds;
    } times[] = {
        {std::nullopt, 7}, {"", 7},  {"-5", 7},  {"4294967296", 7}, {"4294967295", 4294967295},
        {"+12", 12},       {"0", 0}, {"12x", 7}, {"+-3", 7},        {"99999999999999999999", 7}};
    // The fallback here is 7. The range ends at 4294967295, so one more falls back, as do signs,
    // trailing letters and numbers too long for 64 bits.
    for (const auto& c : times) {
        EXPECT_EQ(imported_mtime(c.value, 7), c.seconds) << c.value.value_or("(none)");
    }
}

// The token opens with the file system id and the inode, and the rest must differ as soon as
// content, deletion, mode or modification time does.
TEST(SyncMetadata, TheProducerTokenFingerprintsWhatIsWritten) {
    Node node;
    node.inode = 9;
    node.bytes = std::make_shared<const models::s3files::Blocks>("abc");
    node.mode = 0644;
    const auto token = producer_token("fs-1", node);
    EXPECT_EQ(token.rfind("fs-1:9:", 0), 0u);
    EXPECT_EQ(token.size(), std::string("fs-1:9:").size() + 64);
    for (const auto& change : std::vector<std::function<void(Node&)>>{
             [](Node& n) { n.bytes = std::make_shared<const models::s3files::Blocks>("abd"); },
             [](Node& n) { n.deleted = true; }, [](Node& n) { n.mode = 0600; },
             [](Node& n) { n.modified = 1; }}) {
        // Each change is applied to a fresh copy, so it has to alter the token by itself.
        Node other = node;
        change(other);
        EXPECT_NE(producer_token("fs-1", other), token);
    }
    // The pass compares the token of a dirty node with one that was stored earlier, so the flag
    // itself must not count.
    Node unsynced = node;
    unsynced.dirty = true;  // not part of what is written
    EXPECT_EQ(producer_token("fs-1", unsynced), token);
}

TEST(SyncIndex, ChildrenAreTheDirectEntriesInOrder) {
    FileSystem fs;
    // "a-b" sorts before "a/x" because '-' comes before '/', so the subtree of "a" does not follow
    // "a" directly.
    for (const auto* path : {"", "a", "a/x", "a/x/deep", "a/y", "a-b", "b", "b/z"}) {
        Node n;
        // Inodes follow the order of this list: "" is 1, "a" is 2, "a/x" is 3 and "a/x/deep" is 4.
        n.inode = fs.nodes.size() + 1;
        n.directory = std::string(path).find('.') == std::string::npos;
        fs.nodes.insert_or_assign(path, std::make_shared<const Node>(n));
    }
    // A tree built outside a change is indexed by hand.
    models::s3files::index_nodes(fs);
    const auto paths = [](const std::vector<IndexedNode>& found) {
        std::vector<std::string> out;
        for (const auto& f : found) out.push_back(f.path);
        return out;
    };
    EXPECT_EQ(paths(children(fs, "")), (std::vector<std::string>{"a", "a-b", "b"}));
    EXPECT_EQ(paths(children(fs, "a")), (std::vector<std::string>{"a/x", "a/y"}));
    // Starts after "a", takes "a-b", then jumps over everything below "a/" to reach "b".
    EXPECT_EQ(paths(children(fs, "", "a")), (std::vector<std::string>{"a-b", "b"}));
    EXPECT_EQ(paths(children(fs, "", "", 2)), (std::vector<std::string>{"a", "a-b"}));
    EXPECT_TRUE(has_live_children(fs, "b"));
    // No key begins with "b/z/".
    EXPECT_FALSE(has_live_children(fs, "b/z"));
    EXPECT_EQ(node_by_inode(fs, 4)->path, "a/x/deep");
    // An unknown number gives an empty result rather than an error.
    EXPECT_FALSE(node_by_inode(fs, 99));
}

TEST_F(SyncFixture, ANewObjectIsImportedWithoutContent) {
    const auto version = put("data/d/e/new.txt", "hello");
    // This marker, the next one and the key outside the prefix must leave no node, so the pass
    // counts one file.
    put("data/", "dir marker");
    put("data/skip/", "");
    put("other/x", "outside");
    // The directories "d" and "d/e" are created on the way but are not counted.
    EXPECT_EQ(sync(), 1u);
    const auto file = node("d/e/new.txt");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->cached);
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->mode, 0666u);
    EXPECT_EQ(file->uid, 65534u);
    EXPECT_EQ(file->gid, 65534u);
    // The object has no time header, so the clock's value at the put is used.
    EXPECT_EQ(file->modified, 1'700'000'000);
    EXPECT_EQ(file->base, version);
    EXPECT_EQ(node("d")->mode, 0777u);
    EXPECT_TRUE(node("d/e")->directory);
    EXPECT_FALSE(node("skip"));
    // The first use by inode brings in the content that the pass left out.
    store->synchronizer().ensure_cached(fs_id, file->inode);
    EXPECT_EQ(content("d/e/new.txt"), "hello");
}

// The lifecycle of one file through a pass, row by row: the node and the object before, what
// the pass leaves in the tree and the bucket. Each row works on a file of its own, `p`.
TEST_F(SyncFixture, OnePassByNodeAndObject) {
    using Step = std::function<void(const std::string& p, const std::string& key)>;
    struct Row {
        const char* name;
        Step before;
        Step after;
    };
    // 2 MiB, above the 1 MiB bound of the import rule, so no rule covers it.
    const auto big = std::string(2 << 20, 'x');
    const std::vector<Row> rows = {
        {"none, covered object: imported", [&](auto&, auto& key) { put(key, "abc"); },
         [&](auto& p, auto&) {
             ASSERT_TRUE(node(p));
             EXPECT_FALSE(node(p)->cached);
         }},
        {"none, uncovered object: nothing", [&](auto&, auto& key) { put(key, big); },
         [&](auto& p, auto&) { EXPECT_FALSE(node(p)); }},
        {"clean in step: nothing",
         [&](auto&, auto& key) {
             put(key, "abc");
             sync();
         },
         [&](auto&, auto& key) {
             // The driver below has already run one pass; this second one must find nothing to do
             // either.
             EXPECT_EQ(sync(), 0u);
             EXPECT_EQ(versions(key), 1u);
         }},
        {"dirty in step: a new version with the metadata, node clean",
         [&](auto& p, auto& key) {
             put(key, "abc");
             sync();
             // A write to a file without cached content would start from nothing, and "abc" would
             // be lost.
             store->synchronizer().ensure_cached(fs_id, node(p)->inode);
             stage([&](Change& change, std::int64_t now) {
                 write_range(change, fs_id, p, 3, "def", now);
                 // Comes after the write, which stamps the time with `now`; the other way round
                 // 1234 would be overwritten.
                 set_attributes(change, fs_id, p, {0640, 1234, std::nullopt}, now);
             });
         },
         [&](auto& p, auto& key) {
             EXPECT_EQ(versions(key), 2u);
             const auto object = current(key);
             EXPECT_EQ(object->headers.at("x-amz-meta-s3files-mode"), "640");
             EXPECT_EQ(object->headers.at("x-amz-meta-s3files-uid"), "65534");
             EXPECT_EQ(object->headers.at("x-amz-meta-s3files-gid"), "65534");
             EXPECT_EQ(object->headers.at("x-amz-meta-s3files-mtime"), "1234");
             // The node is clean and has a new base by now, yet gives the same token, because
             // neither takes part in it.
             EXPECT_EQ(object->headers.at(std::string(producer_key)),
                       producer_token(fs_id, *node(p)));
             EXPECT_FALSE(node(p)->dirty);
             EXPECT_EQ(node(p)->base, object->version_id);
             EXPECT_EQ(s3->objects().fetch_version("fsb", key, std::nullopt).body, "abcdef");
             EXPECT_EQ(sync(), 0u);
             EXPECT_EQ(versions(key), 2u);
         }},
        {"neither in step nor ours, covered: the bucket's version replaces local edits",
         [&](auto& p, auto& key) {
             put(key, "abc");
             sync();
             write_file(p, "local");
             // The bucket now has a version that is neither the node's base nor its own write.
             put(key, "remote");
         },
         [&](auto& p, auto& key) {
             EXPECT_FALSE(node(p)->dirty);
             // Readable at once: the node held content, so the import fetched the new bytes
             // instead of leaving them for later.
             EXPECT_EQ(content(p), "remote");
             // "abc" and "remote"; the local edit never became a version.
             EXPECT_EQ(versions(key), 2u);
         }},
        {"neither in step nor ours, uncovered: a dirty node stays dirty",
         [&](auto& p, auto& key) {
             put(key, "abc");
             sync();
             write_file(p, "local");
             put(key, big);
         },
         [&](auto& p, auto&) {
             // The import stops at the uncovered object, so the edit is neither written nor lost.
             EXPECT_TRUE(node(p)->dirty);
             EXPECT_EQ(content(p), "local");
         }},
        {"dirty file, no base, no object: written", [&](auto& p, auto&) { write_file(p, "new"); },
         [&](auto& p, auto& key) {
             EXPECT_EQ(versions(key), 1u);
             EXPECT_FALSE(node(p)->dirty);
         }},
        {"tombstone, no base, no object: dropped",
         [&](auto& p, auto&) {
             write_file(p, "new");
             stage([&](Change& change, std::int64_t now) { remove_node(change, fs_id, p, now); });
         },
         [&](auto& p, auto& key) {
             EXPECT_FALSE(node(p));
             // The file never had an object, so its removal leaves no delete marker behind.
             EXPECT_EQ(versions(key), 0u);
         }},
        {"any node, object gone: removed, the bucket's deletion wins",
         [&](auto& p, auto& key) {
             put(key, "abc");
             sync();
             write_file(p, "local");
             // The key has no current object any more while the node still has a base, so the two
             // are out of step.
             s3->objects().delete_object("fsb", key, std::nullopt);
         },
         [&](auto& p, auto&) { EXPECT_FALSE(node(p)); }},
        {"tombstone in step: a delete marker, the tombstone dropped",
         [&](auto& p, auto& key) {
             put(key, "abc");
             sync();
             stage([&](Change& change, std::int64_t now) { remove_node(change, fs_id, p, now); });
         },
         [&](auto& p, auto& key) {
             EXPECT_FALSE(node(p));
             EXPECT_FALSE(current(key));
             // The original version and the delete marker on top of it.
             EXPECT_EQ(versions(key), 2u);
             EXPECT_TRUE(s3->bucket("fsb")->versions.find(key)->front()->delete_marker);
         }},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto p = "row" + std::to_string(index++);
        const auto key = "data/" + p;
        row.before(p, key);
        // Makes the dirty rows quiet, so that the next pass decides them rather than postponing
        // them.
        settle();
        sync();
        row.after(p, key);
        // Taking the object away makes the next pass drop the row's file, so no row leaves
        // anything for the following one.
        if (current(key)) s3->objects().delete_object("fsb", key, std::nullopt);
        sync();
        EXPECT_FALSE(node(p));
    }
}

TEST_F(SyncFixture, AVersionWrittenBeforeAFailedSaveIsAdopted) {
    write_file("n", "new");
    // What a pass whose save failed left in the bucket: the node's state under its token.
    const auto token = producer_token(fs_id, *node("n"));
    const auto version = put("data/n", "new", {{std::string(producer_key), token}});
    settle();
    // Counted as one change although nothing is uploaded: the existing version becomes the base
    // and the key still has one version.
    EXPECT_EQ(sync(), 1u);
    EXPECT_EQ(versions("data/n"), 1u);
    EXPECT_EQ(node("n")->base, version);
    EXPECT_FALSE(node("n")->dirty);
}

TEST_F(SyncFixture, CachedContentExpiresAfterTheDays) {
    put("data/clean", "c");
    put("data/edited", "e");
    sync();
    store->synchronizer().ensure_cached(fs_id, node("clean")->inode);
    store->synchronizer().ensure_cached(fs_id, node("edited")->inode);
    // The age is 86399 seconds, one short of the limit, so the content stays.
    clock->advance(std::chrono::seconds(day - 1));
    sync();
    EXPECT_TRUE(node("clean")->cached);
    // Together this makes 86400, the first age that expires.
    clock->advance(std::chrono::seconds(1));
    // A file edited since reaches the bucket before its content goes.
    stage([&](Change& change, std::int64_t now) {
        write_range(change, fs_id, "edited", 1, "!", now);
    });
    settle();
    // One pass does both: the edited file is written back and becomes clean, and then the content
    // of both files is dropped.
    sync();
    EXPECT_FALSE(node("clean")->cached);
    EXPECT_EQ(node("clean")->bytes, nullptr);
    // Read from the bucket, which shows that the edit arrived there.
    EXPECT_EQ(s3->objects().fetch_version("fsb", "data/edited", std::nullopt).body, "e!");
    store->synchronizer().ensure_cached(fs_id, node("clean")->inode);
    EXPECT_EQ(content("clean"), "c");
    // The content comes back from the version just written, not from the one first imported.
    store->synchronizer().ensure_cached(fs_id, node("edited")->inode);
    EXPECT_EQ(content("edited"), "e!");
}

TEST_F(SyncFixture, EnsureCachedKeepsToTheCacheAndRenewsAccess) {
    // 600 KiB each under a limit of 1024 KiB: one fits, while both would need 1200.
    put("data/a", std::string(600 << 10, 'a'));
    put("data/b", std::string(600 << 10, 'b'));
    sync();
    store->synchronizer().ensure_cached(fs_id, node("a")->inode);
    EXPECT_EQ(test_support::failure_text<AwsError>(
                  [&] { store->synchronizer().ensure_cached(fs_id, node("b")->inode); }),
              "ServiceQuotaExceededException: File cache quota exceeded");
    // The refused fill leaves the file as it was.
    EXPECT_FALSE(node("b")->cached);
    clock->advance(std::chrono::seconds(5));
    // Holds the old node, so that its access time can be compared after the renewal.
    const auto before = node("a");
    store->synchronizer().ensure_cached(fs_id, before->inode);
    EXPECT_EQ(node("a")->accessed, before->accessed + 5);
    // Already renewed this second: the same node stays.
    const auto renewed = node("a");
    store->synchronizer().ensure_cached(fs_id, renewed->inode);
    // Compares pointers: an equal node in a new allocation would fail, so this shows that nothing
    // was staged.
    EXPECT_EQ(node("a"), renewed);
    EXPECT_EQ(test_support::failure_text<AwsError>([&] { store->synchronizer().ensure_cached(fs_id, 999); }),
              "ResourceNotFoundException: S3 Files resource not found");
}

TEST_F(SyncFixture, TheFaultsThePassGuardsAgainst) {
    // A dirty file without its content never replaces the object with an empty one.
    put("data/f", "data");
    sync();
    // The content of "f" was never brought in, so the copy at "g" is dirty and has none.
    stage([&](Change& change, std::int64_t now) { move_node(change, fs_id, "f", "g", now); });
    sync();
    EXPECT_FALSE(current("data/g"));
    // The node waits for its content; it is neither uploaded nor dropped.
    EXPECT_TRUE(node("g")->dirty);
    EXPECT_FALSE(node("g")->cached);

    // A file made over a file's tombstone overwrites that version, never re-imports it.
    put("data/t", "old");
    sync();
    stage([&](Change& change, std::int64_t now) { remove_node(change, fs_id, "t", now); });
    // Creates the file over the tombstone and takes over its base, so the old object counts as in
    // step and is overwritten.
    write_file("t", "fresh");
    settle();
    sync();
    EXPECT_EQ(s3->objects().fetch_version("fsb", "data/t", std::nullopt).body, "fresh");
    EXPECT_EQ(content("t"), "fresh");

    // An object at a live directory's path leaves the directory alone.
    stage([&](Change& change, std::int64_t now) {
        create_node(change, fs_id, "dir", true, std::nullopt, now);
    });
    put("data/dir", "file");
    sync();
    // The object is covered by the rule, but a live directory cannot turn into a file.
    EXPECT_TRUE(node("dir")->directory);

    // Directory tombstones go at the next pass.
    stage([&](Change& change, std::int64_t now) {
        create_node(change, fs_id, "empty", true, std::nullopt, now);
        // Created and removed in one transaction, so the next pass meets just the tombstone.
        remove_node(change, fs_id, "empty", now);
    });
    sync();
    EXPECT_FALSE(node("empty"));
}

TEST_F(SyncFixture, AFailedPassSetsTheErrorUntilOneSucceeds) {
    put("data/f", "abc");
    versioning("Suspended");
    // A direct call passes the error to its caller. It stores nothing on the file system, which
    // the next steps leave to the full round.
    EXPECT_EQ(test_support::failure_text<AwsError>([&] { sync(); }),
              "ValidationException: Backing bucket versioning was disabled");
    EXPECT_FALSE(node("f"));
    // Does not throw: the failure is caught and kept as text.
    store->synchronizer().synchronize_all();
    // The stored text has the error's code but not its message.
    EXPECT_EQ(fs()->error, "Synchronization failed: ValidationException");
    versioning("Enabled");
    store->synchronizer().synchronize_all();
    // The successful round clears the text and imports the object that had been waiting.
    EXPECT_FALSE(fs()->error);
    EXPECT_TRUE(node("f"));

    // The first key has a ".." segment; the second needs "f" as a directory, where a file was
    // imported above.
    const struct {
        const char* key;
        std::string body;
        const char* failure;
    } failures[] = {
        {"data/a/../b", "x", "ValidationException: Unsafe filesystem path"},
        {"data/f/inner", "x", "ValidationException: Directory collides with file"},
    };
    for (const auto& c : failures) {
        put(c.key, c.body);
        EXPECT_EQ(test_support::failure_text<AwsError>([&] { sync(); }), c.failure) << c.key;
        // With the offending object gone the next pass succeeds, so a failure leaves nothing that
        // blocks later ones.
        s3->objects().delete_object("fsb", c.key, std::nullopt);
        EXPECT_NO_THROW(sync());
    }
}

// The settle rule: a dirty file goes back to the bucket only once no WRITE or SETATTR touched
// it for more than `settle_seconds` whole seconds; each one starts the wait again.
TEST_F(SyncFixture, AFileIsWrittenBackOnlyOnceQuiet) {
    // Waits add up within a row. In the first one the passes run 0, 1, 2 and 3 seconds after the
    // write, and just the last uploads.
    const struct {
        const char* name;
        std::function<void(const std::string& p)> touch;  // at the clock's time, after the write
        std::vector<int> waits;                           // seconds before each pass
        std::vector<std::uint64_t> versions;              // the key's versions after each pass
    } rows[] = {
        {"written, then quiet", [](auto&) {}, {0, 1, 1, 1}, {0, 0, 0, 1}},
        {"a second write restarts the wait",
         [&](auto& p) {
             // Two seconds pass before the second write, so the first pass runs 4 seconds after
             // the first write but 2 after the second, and still holds back.
             clock->advance(std::chrono::seconds(2));
             stage([&](Change& change, std::int64_t now) {
                 write_range(change, fs_id, p, 1, "x", now);
             });
         },
         {2, 1, 1},
         {0, 1, 1}},
        {"a SETATTR restarts the wait",
         [&](auto& p) {
             // The same for attributes: 2 seconds after the change nothing is written, 3 seconds
             // after it one version is.
             clock->advance(std::chrono::seconds(2));
             stage([&](Change& change, std::int64_t now) {
                 set_attributes(change, fs_id, p, {0600, std::nullopt, std::nullopt}, now);
             });
         },
         {2, 1},
         {0, 1}},
        {"a removed file is not held back",
         [&](auto& p) {
             // Uploads the file first, so that its removal has an object to delete.
             settle();
             sync();
             // The pass follows in the same second and already adds the delete marker, which makes
             // 2 versions.
             stage([&](Change& change, std::int64_t now) { remove_node(change, fs_id, p, now); });
         },
         {0},
         {2}},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto p = "quiet" + std::to_string(index++);
        // A new name for each row, so that version counts start at 0.
        write_file(p, "body");
        row.touch(p);
        for (std::size_t n = 0; n < row.waits.size(); ++n) {
            clock->advance(std::chrono::seconds(row.waits[n]));
            sync();
            EXPECT_EQ(versions("data/" + p), row.versions[n]) << "pass " << n;
        }
        // A further quiet pass must add nothing to the last count.
        settle();
        sync();
        EXPECT_EQ(versions("data/" + p), row.versions.back()) << "one version, no more";
    }
}

// The cache in use is the book's total: it follows imports, writes and expiry without a walk.
TEST_F(SyncFixture, TheHeldBytesFollowFillWriteAndExpiry) {
    // Adds up the nodes one by one, as a check on the running total.
    const auto recount = [&] {
        std::uint64_t total = 0;
        for (const auto& [path, n] : fs()->nodes) total += n->held();
        return total;
    };
    put("data/a", "aaaa");
    put("data/b", "bb");
    sync();
    // Both files are known by now, but an import without content holds no bytes.
    EXPECT_EQ(cached_bytes(*fs()), 0u);
    store->synchronizer().ensure_cached(fs_id, node("a")->inode);
    store->synchronizer().ensure_cached(fs_id, node("b")->inode);
    // 4 bytes of "a" and 2 of "b".
    EXPECT_EQ(cached_bytes(*fs()), 6u);
    // Writing at offset 4 of a 2-byte file leaves a gap of two zeros, so "b" grows to 5 bytes and
    // the total to 4 + 5.
    stage([&](Change& change, std::int64_t now) { write_range(change, fs_id, "b", 4, "!", now); });
    EXPECT_EQ(cached_bytes(*fs()), 9u);  // "bb\0\0!"
    settle();
    // Writes "b" back, since a dirty file is not up for expiry.
    sync();
    clock->advance(std::chrono::seconds(day));
    // Renews the access time of "b" alone.
    store->synchronizer().ensure_cached(fs_id, node("b")->inode);
    sync();  // "a" expires, "b" was read just now
    EXPECT_FALSE(node("a")->cached);
    // The 5 bytes of "b" remain.
    EXPECT_EQ(cached_bytes(*fs()), 5u);
    EXPECT_EQ(cached_bytes(*fs()), recount());
}

// The inode index after every kind of staged change, and after a record's replay: the same as
// one built from the nodes, and node_by_inode finds live nodes only.
TEST(SyncIndex, TheInodeIndexFollowsEveryChange) {
    FilesState state;
    {
        FileSystem fs;
        Node root;
        root.inode = 1;
        root.directory = true;
        fs.nodes.insert_or_assign("", std::make_shared<const Node>(root));
        models::s3files::index_nodes(fs);
        state.files.insert_or_assign("fs-1", std::make_shared<const FileSystem>(fs));
    }
    // Builds a second index from the same nodes and requires both index and byte total to match
    // the maintained ones.
    const auto expect_indexed = [&](const char* step) {
        SCOPED_TRACE(step);
        const auto& fs = **state.files.find("fs-1");
        FileSystem rebuilt = fs;
        models::s3files::index_nodes(rebuilt);
        EXPECT_EQ(fs.inodes, rebuilt.inodes);
        EXPECT_EQ(fs.held, rebuilt.held);
        // One entry for each node, tombstones included, which is why node_by_inode has to test for
        // them.
        EXPECT_EQ(fs.inodes.size(), fs.nodes.size());
    };
    // Works on `state` without a store, so the edits can be looked up there right afterwards.
    const auto in_change = [&](const std::function<void(Change&)>& edit) {
        Change change(state);
        edit(change);
    };
    // The directory takes inode 2, the file after it 3, its moved copy 4 and the replayed file 5;
    // the lookups below rely on these numbers.
    in_change([](Change& c) { create_node(c, "fs-1", "d", true, std::nullopt, 10); });
    in_change([](Change& c) {
        create_node(c, "fs-1", "d/f", false, std::nullopt, 10);
        write_range(c, "fs-1", "d/f", 0, "hello", 10);
    });
    expect_indexed("created");
    const auto f = node_by_inode(**state.files.find("fs-1"), 3);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path, "d/f");
    in_change([](Change& c) { move_node(c, "fs-1", "d/f", "g", 11); });
    expect_indexed("renamed");
    EXPECT_FALSE(node_by_inode(**state.files.find("fs-1"), 3));  // the source's tombstone
    EXPECT_EQ(node_by_inode(**state.files.find("fs-1"), 4)->path, "g");
    // "hello" counts twice, once at "g" and once in the tombstone at "d/f".
    EXPECT_EQ((*state.files.find("fs-1"))->held, 10u);  // the tombstone keeps its content
    in_change([](Change& c) { remove_node(c, "fs-1", "g", 12); });
    expect_indexed("removed");
    EXPECT_FALSE(node_by_inode(**state.files.find("fs-1"), 4));
    // A tree written whole (as the pass writes it), the index of the copy left stale.
    in_change([&](Change& c) {
        auto fs = std::make_shared<FileSystem>(**state.files.find("fs-1"));
        // Erased straight from the map without touching the index, so put_file_system has to bring
        // the index and the total up to date.
        fs->nodes.erase("d/f");
        fs->nodes.erase("g");
        c.put_file_system("fs-1", std::move(fs));
    });
    expect_indexed("written whole");
    EXPECT_EQ((*state.files.find("fs-1"))->held, 0u);
    // Replay keeps it too.
    const Book book("123456789012");
    // Copied before the change is made. The change edits `state`, and its record is then replayed
    // on the copy, which takes the place of `state` for the checks.
    auto replayed = state;
    Change change(state);
    create_node(change, "fs-1", "h", false, std::nullopt, 13);
    write_range(change, "fs-1", "h", 2, "xy", 13);
    book.replay(replayed, json::parse(change.record_text()));
    state = replayed;
    expect_indexed("replayed");
    EXPECT_EQ(node_by_inode(**state.files.find("fs-1"), 5)->path, "h");
    // Two zeros for the gap and the two bytes of "xy".
    EXPECT_EQ((*state.files.find("fs-1"))->held, 4u);
}

TEST_F(SyncFixture, AnIdlePassStagesNothing) {
    for (int i = 0; i < 20; ++i) put("data/k" + std::to_string(i), "v");
    sync();
    const auto before = fs();
    EXPECT_EQ(sync(), 0u);
    // Compares the pointers of the records: a pass without work must not even store an equal copy.
    EXPECT_EQ(fs(), before);
}

}  // namespace

}  // namespace quoravin::services::s3files::sync
