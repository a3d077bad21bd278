// The disk store opened with a small-body limit: small blobs as records of the grouped log, big
// ones as files, both read alike, across reopening, removal, compaction and cut-short writes.
#include "clients/objects/body_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clients/objects/disk_objects.hpp"
#include "test_support/object_store_checks.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::clients::objects::body_log_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using TempDir = test_support::TempDirectory;
using test_support::entry_names;

using test_support::drain;
using test_support::expect_storage_failure;

// Bodies up to 100 bytes are logged; segments are sealed past 400 bytes, a few records each.
DiskObjects::Options small_log() { return DiskObjects::Options{100, 400}; }

std::shared_ptr<DiskObjects> reopened(std::shared_ptr<DiskObjects>& store, const fs::path& root,
                                      DiskObjects::Options options = small_log()) {
    store.reset();
    // What the earlier opening wrote predates the new one on the file system's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return DiskObjects::open(root, options);
}

std::string body_of(std::size_t size, int seed) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + seed * 7) % 251);
    return body;
}

fs::path last_segment(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& name : entry_names(root / ".bodies")) {
        if (name.size() == 16) names.insert(name);
    }
    return root / ".bodies" / *names.rbegin();
}

TEST(BodyLog, SmallBodiesAreLoggedBigOnesFilesAndBothReadAlikeAfterReopening) {
    TempDir dir;
    const fs::path root = dir.path();
    auto store = DiskObjects::open(root, small_log());
    const std::string small = "0123456789";
    const std::string big = body_of(101, 1);
    store->put("small", small);
    store->put("empty", "");
    store->put("big", big);
    EXPECT_EQ(entry_names(root), (std::set<std::string>{".owner", ".quoravin-objects", ".bodies", "big"}));
    const std::vector<std::pair<std::string, std::string>> taken = {
        {"small", "x"}, {"big", "x"}, {"small", big}};
    for (const auto& [key, other] : taken) {
        SCOPED_TRACE(key);
        expect_storage_failure([&] { store->put(key, other); });
    }
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(store->get("small"), small);
        EXPECT_EQ(store->get("empty"), "");
        EXPECT_EQ(store->get("big"), big);
        EXPECT_EQ(store->size("small"), 10u);
        EXPECT_EQ(store->size("empty"), 0u);
        struct Case {
            std::uint64_t start, end;
            bool valid;
        };
        for (const Case c : {Case{0, 10, true}, {3, 7, true}, {10, 10, true}, {0, 11, false},
                             {5, 4, false}}) {
            SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
            if (!c.valid) {
                test_support::expect_refusal([&] { store->get_range("small", c.start, c.end); },
                                             {"InvalidRange", "Invalid range", 416});
                test_support::expect_refusal(
                    [&] { store->open_range_reader("small", c.start, c.end); },
                    {"InvalidRange", "Invalid range", 416});
                continue;
            }
            const std::string want = small.substr(c.start, c.end - c.start);
            EXPECT_EQ(store->get_range("small", c.start, c.end), want);
            EXPECT_EQ(drain(*store->open_range_reader("small", c.start, c.end)), want);
            EXPECT_EQ(drain(*store->open_sized_reader("small", 10, c.start, c.end)), want);
        }
        auto reader = store->open_range_reader("small", 2, 9);
        ASSERT_NE(reader->positional(), nullptr);
        std::string buffer(8, '\0');
        EXPECT_EQ(reader->positional()->read_at(buffer.data(), 8, 3), 4u);
        EXPECT_EQ(buffer.substr(0, 4), "5678");
        store->compose("whole", {"small", "big"});
        store->compose("pair", {"small", "empty", "small"});
        EXPECT_EQ(store->get("whole"), small + big);
        EXPECT_EQ(store->get("pair"), small + small);
        EXPECT_TRUE(fs::exists(root / "whole"));
        EXPECT_FALSE(fs::exists(root / "pair"));
        expect_storage_failure([&] { store->compose("pair", {"small"}); });
        expect_storage_failure([&] { store->get("missing"); });
        expect_storage_failure([&] { store->size("missing"); });
        store->remove("whole");
        store->remove("pair");
        store = reopened(store, root);
    }
}

// A directory of one file per blob, written before the log existed, opens and reads unchanged.
TEST(BodyLog, AStoreOfFilesOpensUnchangedWithTheLog) {
    TempDir dir;
    const fs::path root = dir.path();
    auto store = DiskObjects::open(root);
    store->put("old", "file body");
    store = reopened(store, root);
    EXPECT_EQ(store->get("old"), "file body");
    EXPECT_EQ(store->get_range("old", 5, 9), "body");
    store->put("new", "log body");
    EXPECT_FALSE(fs::exists(root / "new"));
    store->remove("old");
    EXPECT_FALSE(fs::exists(root / "old"));
    // Opened again without the limit, the store still reads what the log holds.
    store = reopened(store, root, {});
    EXPECT_EQ(store->get("new"), "log body");
    store->put("later", "x");
    EXPECT_TRUE(fs::exists(root / "later"));
}

// A removal is durable once it returns: nothing removed comes back on reopening, also when
// the record of the removal lived in a segment that compaction deleted while the removed body's
// segment stayed.
TEST(BodyLog, RemovedBodiesStayRemovedAcrossCompactionAndReopening) {
    TempDir dir;
    const fs::path root = dir.path();
    auto store = DiskObjects::open(root, small_log());
    // Three bodies of 100 bytes (and headers) fill a segment: the next write starts another.
    for (const char* key : {"a1", "a2", "a3"}) store->put(key, body_of(100, key[1]));
    store->remove("a1");  // its record opens the second segment, where fillers follow
    for (const char* key : {"f1", "f2"}) store->put(key, body_of(100, 9));
    store->put("b1", body_of(100, 5));  // starts a third segment and seals the second
    for (const char* key : {"f1", "f2"}) store->remove(key);
    store->body_log()->settle();
    // The second segment went; the first, two thirds live, stays with a1's dead record.
    EXPECT_EQ(store->body_log()->segment_names().size(), 2u);
    store = reopened(store, root);
    store->body_log()->settle();
    for (const char* key : {"a1", "f1", "f2"}) {
        SCOPED_TRACE(key);
        expect_storage_failure([&] { store->get(key); });
    }
    for (const char* key : {"a2", "a3", "b1"}) {
        EXPECT_EQ(store->get(key), body_of(100, key[0] == 'b' ? 5 : key[1]));
    }
    store->reconcile(LiveKeys::known({"a2", "a3", "b1"}));
    EXPECT_FALSE(fs::exists(root / ".quarantine"));
}

// Sealed segments under half live are copied forward and deleted; the dead space stays bounded
// and what lives is read from its new place, now and after reopening.
TEST(BodyLog, CompactionKeepsLiveBodiesAndBoundsDeadSpace) {
    TempDir dir;
    const fs::path root = dir.path();
    auto store = DiskObjects::open(root, small_log());
    std::map<std::string, std::string> live;
    for (int i = 0; i < 60; ++i) {
        const std::string key = "k" + std::to_string(i);
        store->put(key, body_of(60, i));
        if (i % 4 != 0) {
            store->remove(key);
        } else {
            live[key] = body_of(60, i);
        }
    }
    store->body_log()->settle();
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(root / ".bodies")) {
        if (entry.path().extension() != ".idx") bytes += entry.file_size();
    }
    // 15 live records of 102 bytes; each sealed segment holds at least half live bytes.
    EXPECT_LT(bytes, 2 * 15 * 102 + 2 * 400);
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [key, body] : live) EXPECT_EQ(store->get(key), body) << key;
        for (int i = 1; i < 60; i += 4) expect_storage_failure([&] { store->get("k" + std::to_string(i)); });
        store = reopened(store, root);
        store->body_log()->settle();
    }
}

// Sealed segments get an index file of their records, which opening reads instead of the
// segment's headers; an index that does not check, or is gone, means reading the headers again.
TEST(BodyLog, OpeningReadsSealedSegmentsFromTheirIndexOrElseTheirHeaders) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& index)> damage;
    };
    const std::vector<Case> cases = {
        {"intact", [](const fs::path&) {}},
        {"removed", [](const fs::path& i) { fs::remove(i); }},
        {"cut short", [](const fs::path& i) { fs::resize_file(i, fs::file_size(i) - 9); }},
        {"a byte changed",
         [](const fs::path& i) {
             std::fstream file(i, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(3);
             file.put('~');
         }},
        {"of another segment", [](const fs::path& i) {
             const fs::path other = i.parent_path() / "0000000000000002.idx";
             if (other != i && fs::exists(other)) fs::copy_file(other, i, fs::copy_options::overwrite_existing);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir.path();
        auto store = DiskObjects::open(root, small_log());
        for (int i = 0; i < 12; ++i) store->put("k" + std::to_string(i), body_of(90, i));
        for (int i = 0; i < 12; i += 3) store->remove("k" + std::to_string(i));
        store->body_log()->settle();
        std::set<std::string> indexes;
        for (const auto& name : entry_names(root / ".bodies")) {
            if (name.ends_with(".idx")) indexes.insert(name);
        }
        ASSERT_GE(indexes.size(), 2u);
        store.reset();
        c.damage(root / ".bodies" / *indexes.begin());
        store = reopened(store, root);
        for (int i = 0; i < 12; ++i) {
            const std::string key = "k" + std::to_string(i);
            if (i % 3 == 0) {
                expect_storage_failure([&] { store->get(key); });
            } else {
                EXPECT_EQ(store->get(key), body_of(90, i)) << key;
            }
        }
    }
}

// Opening only lists the segments: the index is built by `finish_opening` (or the first call
// that needs it), once, so a start does not wait for it. The leftover index of a segment that
// went stays until then; every caller racing the build sees every body.
TEST(BodyLog, TheIndexIsBuiltOnceOnLoadNotOnOpening) {
    TempDir dir;
    const fs::path root = dir.path();
    auto store = DiskObjects::open(root, small_log());
    for (int i = 0; i < 12; ++i) store->put("k" + std::to_string(i), body_of(90, i));
    store->body_log()->settle();
    store.reset();
    std::string index;
    for (const auto& name : entry_names(root / ".bodies")) {
        if (name.ends_with(".idx")) index = name;
    }
    ASSERT_FALSE(index.empty());
    const fs::path orphan = root / ".bodies" / "00000000000000ff.idx";
    fs::copy_file(root / ".bodies" / index, orphan);
    store = reopened(store, root);
    EXPECT_TRUE(fs::exists(orphan)) << "opening read the indexes";
    store->finish_opening();
    EXPECT_FALSE(fs::exists(orphan));
    store->finish_opening();  // once built, nothing more

    // Without it, the first callers build it, once, and all of them see every body.
    fs::copy_file(root / ".bodies" / index, orphan);
    store = reopened(store, root);
    std::vector<std::thread> readers;
    std::atomic<int> served{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = t; i < 12; i += 4) {
                if (store->get("k" + std::to_string(i)) == body_of(90, i)) ++served;
            }
        });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(served, 12);
    EXPECT_FALSE(fs::exists(orphan));
}

// A write cut short by a crash leaves a torn record at the end of the last segment: reopening
// ignores it, serves every earlier body, never a wrong one, and later writes are kept.
TEST(BodyLog, ATornLastRecordIsIgnoredAndNeverServed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& segment)> damage;
        bool last_readable;  // the damaged record's header still checks, its body does not
    };
    const std::vector<Case> cases = {
        {"cut inside the body", [](const fs::path& s) { fs::resize_file(s, fs::file_size(s) - 5); },
         false},
        {"cut inside the header",
         [](const fs::path& s) { fs::resize_file(s, fs::file_size(s) - 60 - 40 + 7); }, false},
        {"garbage after the end",
         [](const fs::path& s) { std::ofstream(s, std::ios::app | std::ios::binary) << "QLB1\x01zz"; },
         true},
        {"zeros after the end",
         [](const fs::path& s) { fs::resize_file(s, fs::file_size(s) + 4096); }, true},
        {"zeros where the last key was to be written",
         [](const fs::path& s) {
             std::fstream file(s, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(fs::file_size(s) - 60 - 4));
             file.write("\0\0\0\0", 4);
         },
         false},
        {"body bytes changed",
         [](const fs::path& s) {
             std::fstream file(s, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(fs::file_size(s) - 3));
             file.put('!');
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir.path();
        auto store = DiskObjects::open(root, small_log());
        store->put("first", body_of(60, 1));
        store->put("last", body_of(60, 2));
        store.reset();
        c.damage(last_segment(root));
        store = reopened(store, root);
        EXPECT_EQ(store->get("first"), body_of(60, 1));
        EXPECT_EQ(store->body_log()->damage(), std::nullopt);
        if (c.last_readable) {
            EXPECT_EQ(store->get("last"), body_of(60, 2));
        } else {
            expect_storage_failure([&] { store->get("last"); });
            expect_storage_failure([&] { store->get_range("last", 0, 1); });
        }
        store->put("after", "kept");
        store = reopened(store, root);
        EXPECT_EQ(store->get("after"), "kept");
        EXPECT_EQ(store->get("first"), body_of(60, 1));
    }
}

// Changes the byte at `offset` of `file`.
void flip(const fs::path& file, std::uint64_t offset) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(offset));
    const char byte = static_cast<char>(stream.get());
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.put(static_cast<char>(byte ^ 0x10));
}

// One byte changed in one record's header, while the store was closed: every other record is
// read, the damaged one fails its reads without being taken for missing, and the segment keeps
// its bytes (no index hides the damage, no compaction drops it) across further openings.
TEST(BodyLog, ADamagedHeaderHidesNoRecordAfterIt) {
    using Fault = BlobCheck::Fault;
    // Eight records of 40 + 2 + 60 bytes in one segment.
    constexpr std::uint64_t kRecord = 102;
    struct Case {
        int record;            // whose header is changed
        std::uint64_t byte;    // which byte of it
        Fault damaged_record;  // what a look at that record's key finds
    };
    const std::vector<Case> cases = {
        {0, 0, Fault::unreadable},  {0, 10, Fault::unreadable}, {2, 4, Fault::unreadable},
        {2, 6, Fault::unreadable},  {2, 14, Fault::unreadable}, {2, 20, Fault::unreadable},
        {2, 28, Fault::unreadable}, {2, 33, Fault::unreadable}, {2, 38, Fault::unreadable},
        {2, 41, Fault::unreadable}, {7, 0, Fault::unreadable},  {7, 36, Fault::unreadable},
        {7, 12, Fault::unreadable}, {7, 8, Fault::unreadable},
        // A key length beyond any key's reads as a write cut short: its key is then missing.
        {7, 10, Fault::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("record " + std::to_string(c.record) + " byte " + std::to_string(c.byte));
        TempDir dir;
        const fs::path root = dir.path();
        const DiskObjects::Options options{100, 1 << 20};
        auto store = DiskObjects::open(root, options);
        for (int i = 0; i < 8; ++i) store->put("k" + std::to_string(i), body_of(60, i));
        store.reset();
        const fs::path segment = last_segment(root);
        flip(segment, c.record * kRecord + c.byte);
        for (int opening = 0; opening < 2; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            store = reopened(store, root, options);
            for (int i = 0; i < 8; ++i) {
                const std::string key = "k" + std::to_string(i);
                if (i != c.record) {
                    EXPECT_EQ(store->get(key), body_of(60, i)) << key;
                    continue;
                }
                expect_storage_failure([&] { store->get(key); });
                const auto found = store->inspect(key, 60);
                EXPECT_EQ(found.fault, c.damaged_record) << found.detail;
            }
            if (c.damaged_record == Fault::unreadable) {
                const auto damage = store->body_log()->damage();
                ASSERT_TRUE(damage.has_value());
                EXPECT_NE(damage->find(segment.string() + " at offset " +
                                       std::to_string(c.record * kRecord)),
                          std::string::npos)
                    << *damage;
            }
            store->put("new" + std::to_string(opening), "kept");
            store->body_log()->settle();
        }
        EXPECT_TRUE(fs::exists(segment));
        EXPECT_EQ(fs::exists(fs::path(segment.string() + ".idx")),
                  c.damaged_record == Fault::missing);
        // A big blob's file is never in the log: its absence is proof whatever the log holds.
        EXPECT_EQ(store->inspect("big", 1000).fault, Fault::missing);
    }
}

// A segment read from its index file hides a header damaged since: compacting it finds the
// damage, copies nothing it cannot account for, and keeps the segment, so the body whose header
// changed still reads.
TEST(BodyLog, CompactionKeepsASegmentWhoseHeadersDoNotCheck) {
    TempDir dir;
    const fs::path root = dir.path();
    auto store = DiskObjects::open(root, small_log());
    // Three records of 102 bytes fill a segment of 400.
    for (int i = 0; i < 6; ++i) store->put("k" + std::to_string(i), body_of(60, i));
    store = reopened(store, root);
    store->body_log()->settle();
    const fs::path first = root / ".bodies" / "0000000000000001";
    ASSERT_TRUE(fs::exists(fs::path(first.string() + ".idx")));
    store.reset();
    flip(first, 102 + 4);  // the kind of k1's header
    store = reopened(store, root);
    // k1 alone stays live in the first segment: under half of it, which is compacted.
    store->remove("k0");
    store->remove("k2");
    store->body_log()->settle();
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(store->get("k1"), body_of(60, 1));
    store = reopened(store, root);
    store->body_log()->settle();
    EXPECT_EQ(store->get("k1"), body_of(60, 1));
    for (int i = 3; i < 6; ++i) EXPECT_EQ(store->get("k" + std::to_string(i)), body_of(60, i));
}

TEST(BodyLog, FaultPointsWithdrawTheRecordAndDeleteFaultKeepsTheBody) {
    for (const std::string point : {"staging file write", "staging file fsync", "blob rename"}) {
        SCOPED_TRACE(point);
        TempDir dir;
        std::vector<std::string> seen;
        bool armed = true;  // the write fault strikes once
        bool fail_purge = false;
        auto hook = [&](std::string_view at) -> std::optional<AwsError> {
            seen.emplace_back(at);
            if ((armed && at == point) || (fail_purge && at == "post-commit old-blob purge")) {
                armed = armed && at != point;
                return AwsError("Injected", std::string(at), 503);
            }
            return std::nullopt;
        };
        auto store = DiskObjects::new_with_fault_injector(dir.path(), hook, small_log());
        test_support::expect_refusal([&] { store->put("k", "body"); }, {"Injected", point, 503});
        EXPECT_EQ(seen.back(), point);
        expect_storage_failure([&] { store->get("k"); });
        seen.clear();
        store->put("other", "x");  // its sync also makes the withdrawal durable
        EXPECT_THAT(seen, ElementsAre("staging file write", "staging file fsync", "blob rename"));
        fail_purge = true;
        test_support::expect_refusal([&] { store->remove("other"); },
                                     {"Injected", "post-commit old-blob purge", 503});
        EXPECT_EQ(store->get("other"), "x");
        fail_purge = false;
        store.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        store = DiskObjects::new_with_fault_injector(dir.path(), hook, small_log());
        expect_storage_failure([&] { store->get("k"); });
        EXPECT_EQ(store->get("other"), "x");
        store->put("k", "again");
        EXPECT_EQ(store->get("k"), "again");
    }
}

// Records of an earlier opening that the catalog does not refer to are set aside as files with
// their bytes and leave the log; what this opening wrote, and what is live, stays.
TEST(BodyLog, ReconcileSetsAsideUnreferencedRecordsOfEarlierOpenings) {
    TempDir dir;
    const fs::path root = dir.path();
    auto store = DiskObjects::open(root, small_log());
    store->put("live", "kept");
    store->put("stray", "12345");
    store = reopened(store, root);
    store->put("new", "22");
    store->reconcile(LiveKeys::known({"live"}));
    EXPECT_THAT(entry_names(root / ".quarantine"), ElementsAre("stray"));
    EXPECT_EQ(store->quarantined_bytes(), 5u);
    expect_storage_failure([&] { store->get("stray"); });
    store = reopened(store, root);
    expect_storage_failure([&] { store->get("stray"); });
    EXPECT_EQ(store->get("live"), "kept");
    EXPECT_EQ(store->get("new"), "22");
    // A stray whose name is already set aside stays where it is and stops the pass.
    store->put("stray", "again");
    store = reopened(store, root);
    expect_storage_failure([&] { store->reconcile(LiveKeys::known({"live", "new"})); });
    EXPECT_EQ(store->get("stray"), "again");
}

TEST(BodyLog, ConcurrentWritersAndRemoversKeepEveryAcknowledgedBody) {
    TempDir dir;
    const fs::path root = dir.path();
    auto store = DiskObjects::open(root, DiskObjects::Options{100, 2000});
    constexpr int kThreads = 8;
    constexpr int kEach = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                store->put(key, body_of(static_cast<std::size_t>(i % 90), t * 1000 + i));
                if (i % 3 == 0) store->remove(key);
                if (i % 3 == 1 && store->get(key) != body_of(static_cast<std::size_t>(i % 90), t * 1000 + i)) {
                    ADD_FAILURE() << key;
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    for (int pass = 0; pass < 2; ++pass) {
        store->body_log()->settle();
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kEach; ++i) {
                const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                if (i % 3 == 0) {
                    expect_storage_failure([&] { store->get(key); });
                } else {
                    ASSERT_EQ(store->get(key), body_of(static_cast<std::size_t>(i % 90), t * 1000 + i)) << key;
                }
            }
        }
        store = reopened(store, root, DiskObjects::Options{100, 2000});
    }
}

}  // namespace
}  // namespace quoravin::clients::objects::body_log_test
