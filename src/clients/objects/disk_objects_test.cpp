/*
 * Drives DiskObjects stores over real temporary directories and judges them by the error raised,
 * the bytes read back and often the complete listing of the root, so that a forgotten staging file
 * fails a test as surely as wrong content. In the tests the temporary directory is declared before
 * the store, which is therefore closed before its root goes. A root admits one live store, so a
 * test that opens it again has to drop the first store beforehand. Only the inspection test names
 * a small-body limit; elsewhere the default options make every blob a file, which lets tests look
 * for keys as directory entries. The small stream classes feed put_reader short, overlong or
 * breaking bodies.
 */
#include "clients/objects/disk_objects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/object_store_checks.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::clients::objects {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using TempDir = test_support::TempDirectory;
using test_support::entry_names;

using test_support::write_file;

using test_support::drain;
using test_support::expect_error;
using test_support::expect_storage_failure;

// What a store leaves in a root that was empty. Comparing a listing with this set proves that a
// refused or failed write left neither a blob nor a staging name.
const std::set<std::string> kFresh = {".owner", ".quoravin-objects"};

// The store of `root` opened again a little later, so that what the first opening wrote
// predates it on the file system's clock (whose ticks can be milliseconds apart).
std::shared_ptr<DiskObjects> reopened(std::shared_ptr<DiskObjects>& store, const fs::path& root) {
    // The pointer is taken by reference so that the caller's own share is dropped here. While that
    // share lived, the root's lock would stay held and the open below would be refused.
    store.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Opened with the default options, whatever the first store was given, so there is no
    // small-body limit after a reopening.
    return DiskObjects::open(root);
}

// Modes are compared for equality, not for a minimum: 0700 on the root and 0600 on the lock file,
// so one extra group or world bit fails.
TEST(DiskObjects, OpensAnEmptyRootWithMarkerLockAndOwnerOnlyMode) {
    TempDir dir;
    // Neither level exists yet, so opening must create the parent as well as the root itself.
    const fs::path root = dir.path() / "nested" / "s3";
    auto store = DiskObjects::open(root);
    EXPECT_EQ(entry_names(root), kFresh);
    std::ifstream marker(root / ".quoravin-objects", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "quoravin objects\n");
    EXPECT_EQ(fs::status(root).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root / ".owner").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    // The lock keeps a second store off the root until the first is gone.
    expect_storage_failure([&] { DiskObjects::open(root); });
    // Destroys the store, as this is its last reference, and so releases the lock. The store
    // opened on the next line is a temporary that is dropped at the end of its statement.
    store.reset();
    EXPECT_NE(DiskObjects::open(root), nullptr);
}

TEST(DiskObjects, RefusesNonEmptyRootsWithoutTheExactMarker) {
    // No marker at all, one letter in the wrong case, the final newline missing, and one newline
    // too many: the marker's bytes must match exactly, not just begin alike.
    const std::vector<std::optional<std::string>> markers = {
        std::nullopt, "quoravin objectS\n", "quoravin objects", "quoravin objects\n\n"};
    for (const auto& marker : markers) {
        TempDir dir;
        write_file(dir.path() / "blob", "x");
        if (marker) write_file(dir.path() / ".quoravin-objects", *marker);
        expect_storage_failure([&] { DiskObjects::open(dir.path()); });
        // The refusal has to come before the lock file is made, so that a directory belonging to
        // something else is not altered by the attempt.
        EXPECT_FALSE(fs::exists(dir.path() / ".owner"));
    }
}

// A root holding nothing but ".owner" counts as empty: the missing marker is written instead of
// the root being refused as foreign. Without this, a first opening cut off between lock and marker
// would block every later one.
TEST(DiskObjects, OpensARootLeftWithOnlyTheLockFileOfAnInterruptedFirstOpening) {
    TempDir dir;
    write_file(dir.path() / ".owner", "");
    auto store = DiskObjects::open(dir.path());
    EXPECT_EQ(entry_names(dir.path()), kFresh);
}

TEST(DiskObjects, RefusesARootReachedThroughASymbolicLink) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // The link is an ancestor of the root, not its last component, so checking "s3" alone would
    // miss it. The empty listing below shows that nothing was created behind the link either.
    expect_storage_failure([&] { DiskObjects::open(dir.path() / "link" / "s3"); });
    EXPECT_THAT(entry_names(dir.path() / "real"), IsEmpty());
}

TEST(DiskObjects, RefusesBadKeysBeforeTouchingTheDisk) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    // "." and ".." would name directories and "a/b" would leave the flat layout. Refusing dots
    // also keeps keys apart from the store's own names, such as ".owner". The last key is refused
    // for its non-ASCII letter.
    for (const std::string key : {"a_b", "a/b", "", ".", "..", "a.b", "é"}) {
        SCOPED_TRACE(key);
        expect_storage_failure([&] { store->put(key, "body"); });
        expect_storage_failure([&] { store->get(key); });
        // A malformed key is an error even here, although removing a well-formed key that does not
        // exist succeeds.
        expect_storage_failure([&] { store->remove(key); });
    }
    EXPECT_EQ(entry_names(dir.path()), kFresh);
}

TEST(DiskObjects, WritesOnceAndReadsBack) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    store->put("Key-1", "first body");
    // A key is written once: the second write fails and, as the next line checks, leaves the first
    // body whole.
    expect_storage_failure([&] { store->put("Key-1", "second"); });
    EXPECT_EQ(store->get("Key-1"), "first body");
    EXPECT_EQ(store->size("Key-1"), 10u);
    // An empty body still makes a blob with a name of its own, and reading it gives an empty
    // string where a missing key gives an error.
    store->put("empty", "");
    EXPECT_EQ(store->get("empty"), "");
    EXPECT_EQ(entry_names(dir.path()), (std::set<std::string>{".owner", ".quoravin-objects", "Key-1",
                                                          "empty"}));
    expect_storage_failure([&] { store->get("missing"); });
    expect_storage_failure([&] { store->size("missing"); });
}

// A stream that yields `size` bytes in small pieces.
class CountingReader final : public ByteReader {
public:
    explicit CountingReader(std::size_t size) : left_(size) {}
    std::size_t read(char* buffer, std::size_t size) override {
        // At most three bytes a call, however large the buffer: a body of 10 arrives as 3, 3, 3
        // and 1, and then 0 marks the end. A writer that took a short read for the end would fail
        // here.
        const std::size_t n = std::min({size, left_, std::size_t{3}});
        std::fill_n(buffer, n, 'z');
        left_ -= n;
        return n;
    }

private:
    std::size_t left_;
};

TEST(DiskObjects, RefusesStreamsOfAnotherLengthAndLeavesNothing) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    // One byte fewer and one more than the declared 10. The longer stream is only caught if the
    // writer looks past the declared length instead of stopping there.
    for (const std::size_t actual : {9u, 11u}) {
        CountingReader reader(actual);
        expect_error([&] { store->put_reader("k", 10, reader); }, "IncompleteBody",
                     "Incorrect stream length", 400);
    }
    EXPECT_EQ(entry_names(dir.path()), kFresh);
    // The same key now succeeds, so the two refused attempts did not use it up.
    CountingReader exact(10);
    store->put_reader("k", 10, exact);
    EXPECT_EQ(store->get("k"), "zzzzzzzzzz");
}

TEST(DiskObjects, StreamFailureIsAStorageFailure) {
    struct Broken : ByteReader {
        // Fails on the first call, before any byte was yielded. The caller must see a storage
        // failure, not the reader's own exception.
        std::size_t read(char*, std::size_t) override { throw ReadFailure("disk gone"); }
    } broken;
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    expect_storage_failure([&] { store->put_reader("k", 1, broken); });
    EXPECT_EQ(entry_names(dir.path()), kFresh);
}

// A stream of `size` patterned bytes in uneven pieces that may fail once `fail_after` were read.
class PatternReader final : public ByteReader {
public:
    // By default the limit is a position that no body here reaches, so the stream does not break.
    explicit PatternReader(std::size_t size, std::size_t fail_after = SIZE_MAX)
        : size_(size), fail_after_(fail_after) {}
    std::size_t read(char* buffer, std::size_t size) override {
        // Tested only on entry, so the position may have run past the limit by part of a piece
        // when the failure comes.
        if (at_ >= fail_after_) throw ReadFailure("peer gone");
        // Piece sizes run from 1 to 307200 bytes: the first three are 1, 7920 and 15839. The
        // leading 1 keeps a piece from being empty, so a 0 means the end of the body, given a
        // buffer with room.
        const std::size_t piece = 1 + (pieces_++ * 7919) % (300 * 1024);
        const std::size_t n = std::min({size, size_ - at_, piece});
        for (std::size_t i = 0; i < n; ++i) buffer[i] = pattern(at_ + i);
        at_ += n;
        return n;
    }
    // Depends on the absolute position only, so the expected byte can be computed without keeping
    // a copy of the body. The values repeat every 251 bytes, and no power of two is a multiple of
    // 251, so a block that lands a power of two away from its place shows up as wrong bytes.
    static char pattern(std::size_t at) { return static_cast<char>(at * 131 % 251); }

private:
    std::size_t size_;
    std::size_t fail_after_;
    std::size_t at_ = 0;
    std::size_t pieces_ = 0;
};

// Bodies of more than 8 MiB are written in blocks while the next ones are read: every byte lands
// in its place, and a stream of another length or one that breaks leaves nothing behind.
TEST(DiskObjects, LargeBodiesWrittenInBlocksKeepTheirBytesAndTheirChecks) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    struct Case {
        std::size_t declared;
        std::size_t actual;
        std::size_t fail_after;
        std::string_view code;  // empty: stored
    };
    // The stored sizes are one byte past 8 MiB, a size that ends in a partial block and a whole
    // number of MiB. The failing ones are a byte short, a byte long, and a stream that breaks
    // after 10 of its 12 MiB, when much of the body has already been taken in.
    const Case cases[] = {
        {8 * MiB + 1, 8 * MiB + 1, SIZE_MAX, ""},
        {13 * MiB + 5, 13 * MiB + 5, SIZE_MAX, ""},
        {24 * MiB, 24 * MiB, SIZE_MAX, ""},
        {13 * MiB + 5, 13 * MiB + 4, SIZE_MAX, "IncompleteBody"},
        {13 * MiB + 5, 13 * MiB + 6, SIZE_MAX, "IncompleteBody"},
        {12 * MiB, 12 * MiB, 10 * MiB, "InternalError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.declared) + " declared, " + std::to_string(c.actual));
        TempDir dir;
        auto store = DiskObjects::open(dir.path());
        PatternReader reader(c.actual, c.fail_after);
        if (c.code.empty()) {
            store->put_reader("big", c.declared, reader);
            const std::string stored = store->get("big");
            ASSERT_EQ(stored.size(), c.declared);
            // Differences are counted and reported once; an expectation for each byte could print
            // millions of failures.
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < stored.size(); ++i) {
                if (stored[i] != PatternReader::pattern(i)) ++wrong;
            }
            EXPECT_EQ(wrong, 0u);
        } else if (c.code == "IncompleteBody") {
            expect_error([&] { store->put_reader("big", c.declared, reader); }, "IncompleteBody",
                         "Incorrect stream length", 400);
            EXPECT_EQ(entry_names(dir.path()), kFresh);
        } else {
            expect_storage_failure([&] { store->put_reader("big", c.declared, reader); });
            EXPECT_EQ(entry_names(dir.path()), kFresh);
        }
    }
}

// Concurrent writers of one store meet in its directory only when they link their blobs: a blob
// being written has no name there yet, where the file system makes files without one.
TEST(DiskObjects, ABlobBeingWrittenHasNoNameInTheDirectory) {
    TempDir dir;
    {
        // Asks the kernel for an unnamed file in the very directory the store will use, since
        // support depends on the file system. Where it is refused, staging files do have names and
        // the listing checked below would not hold.
        const int probe = ::open(dir.path().c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
        if (probe < 0) GTEST_SKIP() << "the file system makes no files without a name";
        ::close(probe);
    }
    auto store = DiskObjects::open(dir.path());
    // Lists the root from inside read, which the store calls in the middle of a write; this is how
    // the test sees the directory at that moment without a second thread.
    struct Watching : ByteReader {
        const fs::path* root = nullptr;
        std::set<std::string> seen;
        bool sent = false;
        std::size_t read(char* buffer, std::size_t size) override {
            // Replaced on every call, so what is checked afterwards is the listing at the last
            // read, when the body's byte may already have been taken.
            seen = entry_names(*root);
            if (sent || size == 0) return 0;
            sent = true;
            buffer[0] = 'x';
            return 1;
        }
    } body;
    // Must be set before the write starts, as the first read dereferences it.
    body.root = &dir.path();
    store->put_reader("k", 1, body);
    EXPECT_EQ(body.seen, kFresh);
    EXPECT_EQ(entry_names(dir.path()), (std::set<std::string>{".owner", ".quoravin-objects", "k"}));
    EXPECT_EQ(store->get("k"), "x");
}

TEST(DiskObjects, ReadsRangesAndRefusesRangesOutsideTheBlob) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    store->put("k", "0123456789");
    struct Case {
        std::uint64_t start, end;
        std::optional<std::string> bytes;  // none: InvalidRange
    };
    // Ranges include their start and exclude their end: 3..7 gives "3456". An empty range is valid
    // up to and including the blob's size, so 10..10 gives nothing, while 11..11 is refused
    // although it asks for no bytes. A reversed range such as 5..4 is refused too.
    const std::vector<Case> cases = {
        {0, 10, "0123456789"}, {3, 7, "3456"}, {10, 10, ""}, {4, 4, ""},
        {0, 11, std::nullopt}, {5, 4, std::nullopt}, {11, 11, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        if (c.bytes) {
            EXPECT_EQ(store->get_range("k", c.start, c.end), *c.bytes);
            EXPECT_EQ(drain(*store->open_range_reader("k", c.start, c.end)), *c.bytes);
        } else {
            expect_error([&] { store->get_range("k", c.start, c.end); }, "InvalidRange",
                         "Invalid range", 416);
            // The range is checked when the reader is opened, so a caller learns of a bad one
            // before it has begun to stream.
            expect_error([&] { store->open_range_reader("k", c.start, c.end); }, "InvalidRange",
                         "Invalid range", 416);
        }
    }
}

// Range streams also read by position, counted from the range's start, ending at the range's
// end or where the file was cut short after it was opened.
TEST(DiskObjects, RangeStreamsReadByPositionInsideTheirRange) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    store->put("k", "0123456789abcdefghij");
    // Covers the ten bytes "56789abcde", with blob left over on both sides so that a read straying
    // out of the range would return visible bytes.
    auto reader = store->open_range_reader("k", 5, 15);
    auto* positional = reader->positional();
    ASSERT_NE(positional, nullptr);
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        std::string bytes;
    };
    // Offset 8 with size 10 is cut to the two bytes left in the range, though the blob goes on.
    // Offsets at the end of the range or beyond give 0 bytes, not an error.
    const std::vector<Case> cases = {
        {0, 10, "56789abcde"}, {3, 4, "89ab"}, {8, 10, "de"}, {10, 1, ""}, {40, 3, ""},
    };
    std::string buffer(16, '\0');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::size_t n = positional->read_at(buffer.data(), c.size, c.offset);
        EXPECT_EQ(buffer.substr(0, n), c.bytes);
    }
    // Shortens the file in place under the open reader. The range starts at byte 5, so of 9 bytes
    // the 4 at positions 5 to 8 remain; offset 6 is position 11, past the new end, and yields
    // nothing.
    fs::resize_file(dir.path() / "k", 9);
    EXPECT_EQ(positional->read_at(buffer.data(), 10, 0), 4u);
    EXPECT_EQ(positional->read_at(buffer.data(), 10, 6), 0u);
}

TEST(DiskObjects, DeletesAndToleratesMissingBlobs) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    store->put("k", "x");
    store->remove("k");
    // Removing an absent key is not an error, so a delete can be repeated.
    store->remove("k");
    EXPECT_EQ(entry_names(dir.path()), kFresh);
    store->put("k", "again");
    EXPECT_EQ(store->get("k"), "again");
}

// Only the file system's "no such file" and a size below the record's prove a blob lost.
TEST(DiskObjects, InspectionSaysMissingOrTruncatedOnlyOnProof) {
    using Fault = BlobCheck::Fault;
    TempDir dir;
    // With a limit of 100 the 200-byte blob becomes a file and the 50-byte one a log record, so
    // both forms go through the same checks.
    auto store = DiskObjects::open(dir.path(), DiskObjects::Options{100, 1 << 20});
    store->put("file", std::string(200, 'f'));
    store->put("logged", std::string(50, 'l'));
    // Its name is a valid key, so the lookup finds something that is not a regular file. That does
    // not prove the blob gone.
    fs::create_directory(dir.path() / "directory");
    struct Case {
        const char* key;
        std::uint64_t length;
        Fault fault;
    };
    // The length is what the caller's record claims. Fewer stored bytes than that, as with 200
    // against 201, prove a truncation; more bytes, 200 against 199, only show a mismatch and count
    // as unreadable. A malformed key is answered as unreadable too, not thrown.
    const std::vector<Case> cases = {
        {"file", 200, Fault::none},           {"file", 201, Fault::truncated},
        {"file", 199, Fault::unreadable},     {"logged", 50, Fault::none},
        {"logged", 51, Fault::truncated},     {"logged", 49, Fault::unreadable},
        {"gone", 10, Fault::missing},         {"directory", 10, Fault::unreadable},
        {"not/a/key", 10, Fault::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.length));
        const auto found = store->inspect(c.key, c.length);
        EXPECT_EQ(found.fault, c.fault) << found.detail;
        EXPECT_EQ(found.lost(), c.fault == Fault::missing || c.fault == Fault::truncated);
    }
}

// The files of removed blobs that this process still holds open under `root`.
std::vector<std::string> removed_but_open(const fs::path& root) {
    // Linux shows each open descriptor as a link under /proc/self/fd and adds " (deleted)" to the
    // target once the file's name is gone.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor may close between the listing and the reading of its link, so a failed read
        // is skipped instead of thrown.
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(root.string() + "/") && target.ends_with(" (deleted)")) {
            found.push_back(target);
        }
    }
    return found;
}

// A removal returns once the name is gone from the directory and that is durable; the file's
// space is given back when its last descriptor closes, which the store does behind the caller.
TEST(DiskObjects, RemovedBlobsAreGoneAtOnceAndReleasedByTheTimeTheStoreCloses) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    // Eight threads make and remove 50 blobs each under keys of their own, so their links and
    // removals overlap while no two compete for a name.
    std::vector<std::thread> removers;
    for (int t = 0; t < 8; ++t) {
        removers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
                store->put(key, "body");
                store->remove(key);
                // Checked straight after the removal on the same thread: the name must already be
                // gone, even if the descriptor is still waiting to be closed.
                if (fs::exists(dir.path() / key)) ADD_FAILURE() << key << " outlived its removal";
            }
        });
    }
    for (auto& remover : removers) remover.join();
    EXPECT_EQ(entry_names(dir.path()), kFresh);
    // Closing the store runs the closes still queued. Only after this can the test demand that no
    // removed blob is held open; before it, some may be.
    store.reset();
    EXPECT_THAT(removed_but_open(dir.path()), IsEmpty());
}

TEST(DiskObjects, ComposesPartsIntoANewBlob) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    store->put("p1", "abc");
    store->put("p2", "");
    store->put("p3", "defg");
    // Parts are joined in the order given, an empty one adds nothing and one may be used twice:
    // "abc", "", "defg" and "abc" give "abcdefgabc".
    store->compose("whole", {"p1", "p2", "p3", "p1"});
    EXPECT_EQ(store->get("whole"), "abcdefgabc");
    EXPECT_EQ(store->get("p1"), "abc");
    expect_storage_failure([&] { store->compose("whole", {"p3"}); });
    // The good part comes first, so the failure can strike after copying has begun; the listing at
    // the end shows that no "other" was left.
    expect_storage_failure([&] { store->compose("other", {"p1", "missing"}); });
    EXPECT_EQ(store->get("whole"), "abcdefgabc");
    EXPECT_EQ(entry_names(dir.path()), (std::set<std::string>{".owner", ".quoravin-objects", "p1",
                                                          "p2", "p3", "whole"}));
}

TEST(DiskObjects, FaultPointsLeaveNeitherStagingFileNorFinalName) {
    for (const std::string point :
         {"staging file write", "staging file fsync", "blob rename"}) {
        SCOPED_TRACE(point);
        TempDir dir;
        // Declared before the store because the hook keeps a reference to it.
        std::vector<std::string> seen;
        auto store = DiskObjects::new_with_fault_injector(
            dir.path(), [&](std::string_view at) -> std::optional<AwsError> {
                // Noted before the hook decides, so the last entry is the point that failed, and
                // the check on it below shows that no later point was visited.
                seen.emplace_back(at);
                if (at == point) return AwsError("Injected", std::string(at), 503);
                return std::nullopt;
            });
        // The injected code, message and status must come through as they are, not be turned into
        // a general storage failure.
        expect_error([&] { store->put("k", "body"); }, "Injected", point, 503);
        EXPECT_EQ(entry_names(dir.path()), kFresh);
        EXPECT_EQ(seen.back(), point);
    }
}

TEST(DiskObjects, FaultPointsAreVisitedInOrderAndDeleteFaultKeepsTheBlob) {
    TempDir dir;
    std::vector<std::string> seen;
    bool fail_purge = false;
    auto store = DiskObjects::new_with_fault_injector(
        dir.path(), [&](std::string_view at) -> std::optional<AwsError> {
            seen.emplace_back(at);
            // The flag is captured by reference, so the test can switch the fault on and off while
            // the same store stays open.
            if (fail_purge && at == "post-commit old-blob purge") {
                return AwsError("Injected", "purge", 500);
            }
            return std::nullopt;
        });
    store->put("k", "body");
    EXPECT_THAT(seen, ElementsAre("staging file write", "staging file fsync", "blob rename"));
    fail_purge = true;
    // The fault strikes before the name is taken away, so a failed removal leaves the blob
    // readable and can be tried again.
    expect_error([&] { store->remove("k"); }, "Injected", "purge", 500);
    EXPECT_EQ(store->get("k"), "body");
    fail_purge = false;
    store->remove("k");
    EXPECT_EQ(entry_names(dir.path()), kFresh);
}

TEST(DiskObjects, ReconcileRemovesLeftoversQuarantinesStrangersAndSparesTheRest) {
    TempDir dir;
    const fs::path root = dir.path();
    auto store = DiskObjects::open(root);
    store->put("live", "kept");
    store->put("stray", "12345");
    store->put("other-stray", "");
    // None of these is live, yet they stay. ".a-b.tmp" has the ending of a staging file but no
    // identifier in the middle, so a dot and ".tmp" alone are not enough to have a file deleted.
    const std::vector<std::string> spared = {
        "catalog.sqlite", "catalog.sqlite-wal", "catalog.sqlite-shm", "catalog.owner",
        ".sse-key",       ".a-b.tmp",           ".notes"};
    for (const auto& name : spared) write_file(root / name, "keep");
    // Two spellings of a leftover staging name, lower case with hyphens and upper case without.
    // Both are deleted outright, not moved to quarantine.
    write_file(root / ".6f1c2a6e-0d3b-4b7c-9a55-0e1f2d3c4b5a.tmp", "half");
    write_file(root / ".6F1C2A6E0D3B4B7C9A550E1F2D3C4B5A.tmp", "half");
    // Reconciliation spares what changed since the store opened, so without this reopening the
    // strays and leftovers would stay where they are.
    store = reopened(store, root);

    // The quarantine directory does not exist yet, which counts as empty.
    EXPECT_EQ(store->quarantined_bytes(), 0u);
    store->reconcile(LiveKeys::known({"live"}));

    std::set<std::string> expected = {".owner", ".quoravin-objects", ".quarantine", "live"};
    expected.insert(spared.begin(), spared.end());
    EXPECT_EQ(entry_names(root), expected);
    EXPECT_THAT(entry_names(root / ".quarantine"), UnorderedElementsAre("stray", "other-stray"));
    // Five bytes from "12345" and none from the empty stray.
    EXPECT_EQ(store->quarantined_bytes(), 5u);
    EXPECT_EQ(store->get("live"), "kept");

    // A stray of a name already in quarantine stays where it is and stops the pass.
    store->put("stray", "again");
    store = reopened(store, root);
    // Moving it would replace the "stray" quarantined earlier, so the pass fails and neither copy
    // is lost.
    expect_storage_failure([&] { store->reconcile(LiveKeys::known({})); });
    EXPECT_EQ(store->get("stray"), "again");
}

TEST(DiskObjects, ReconcileLeavesAloneWhatWasWrittenSinceTheStoreOpened) {
    // Reconciliation runs while writers write: their staging files and new blobs are not
    // leftovers or strangers, whatever the live set says.
    TempDir dir;
    const fs::path root = dir.path();
    auto store = DiskObjects::open(root);
    store->put("old-stray", "1");
    write_file(root / ".6f1c2a6e-0d3b-4b7c-9a55-0e1f2d3c4b5a.tmp", "half");
    // The dividing line of the test: what was written above predates the opening and is dealt
    // with, what is written below does not and is spared.
    store = reopened(store, root);
    store->put("new-blob", "22");
    write_file(root / ".00000000-0d3b-4b7c-9a55-0e1f2d3c4b5a.tmp", "writing");

    // With an empty live set, "new-blob" can only be spared for its time.
    store->reconcile(LiveKeys::known({}));
    EXPECT_EQ(entry_names(root), (std::set<std::string>{".owner", ".quoravin-objects", ".quarantine",
                                                    "new-blob",
                                                    ".00000000-0d3b-4b7c-9a55-0e1f2d3c4b5a.tmp"}));
    EXPECT_THAT(entry_names(root / ".quarantine"), ElementsAre("old-stray"));
    EXPECT_EQ(store->get("new-blob"), "22");
}

TEST(DiskObjects, ReconcileRefusesAnUnknownLiveSetAndForeignDirectories) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    store->put("blob", "x");
    // An unknown set must not be read as an empty one, which would make a stranger of every blob.
    expect_storage_failure([&] { store->reconcile(LiveKeys::unknown()); });
    EXPECT_EQ(store->get("blob"), "x");

    // The directory is newer than the store, but being recent does not excuse it: the pass stops
    // with an error and leaves it in place.
    fs::create_directory(dir.path() / "subdir");
    expect_storage_failure([&] { store->reconcile(LiveKeys::known({"blob"})); });
    EXPECT_TRUE(fs::is_directory(dir.path() / "subdir"));
}

TEST(DiskObjects, QuarantineSizeFollowsItsEntries) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    const fs::path quarantine = dir.path() / ".quarantine";
    fs::create_directories(quarantine);
    write_file(quarantine / "a", "abc");
    // A directory left alone for a while, whose sum may be kept.
    const timespec long_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    // Moves only the modification time back by a minute and omits the access time. The status
    // change time cannot be set this way and becomes the present.
    ASSERT_EQ(::utimensat(AT_FDCWD, quarantine.c_str(), long_ago, 0), 0);
    EXPECT_EQ(store->quarantined_bytes(), 3u);
    EXPECT_EQ(store->quarantined_bytes(), 3u);
    // A new entry changes the directory's modification time, so a sum kept from before no longer
    // applies: 3 + 5 = 8.
    write_file(quarantine / "b", "defgh");
    EXPECT_EQ(store->quarantined_bytes(), 8u);
    fs::remove(quarantine / "a");
    EXPECT_EQ(store->quarantined_bytes(), 5u);
    // With the directory itself gone the answer must be 0, not the last sum and not an error.
    fs::remove_all(quarantine);
    EXPECT_EQ(store->quarantined_bytes(), 0u);
}

TEST(DiskObjects, QuarantineWithAForeignEntryCannotBeMeasured) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    // A directory has no blob size to add, so measuring fails instead of returning a total that
    // leaves it out.
    fs::create_directories(dir.path() / ".quarantine" / "dir");
    expect_storage_failure([&] { store->quarantined_bytes(); });
}

TEST(DiskObjects, StreamsLargeRangesInPieces) {
    TempDir dir;
    auto store = DiskObjects::open(dir.path());
    std::string body(3 * 1024 * 1024 + 5, '\0');
    // The values repeat every 251 bytes, so a piece read from an offset wrong by a power of two
    // would not match.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
    store->put("big", body);
    // Starts 1000 bytes in and stops 3 before the end, leaving size - 1003 bytes, so neither edge
    // of the range coincides with an edge of the file.
    auto reader = store->open_range_reader("big", 1000, body.size() - 3);
    EXPECT_EQ(drain(*reader, 65536), body.substr(1000, body.size() - 1003));
    EXPECT_EQ(store->get("big"), body);
}

}  // namespace
}  // namespace quoravin::clients::objects
