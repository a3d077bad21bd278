/*
 * Checks the sealing store from both sides: bodies go in through it, the sealed bytes beneath are
 * measured, copied or damaged, and reads through it must return the exact plaintext or fail with
 * one particular error. The inner stores are memory, disk, and small doubles that record ranges,
 * run full or fail at a chosen raw offset. Helpers produce repeatable keys and bodies, so each
 * test can work out the expected bytes and raw offsets by itself. Bodies above 1 MiB take the path
 * through the worker threads, smaller ones the caller's thread, and several tests compare the two.
 */
#include "clients/encrypted_objects.hpp"

#include <array>
#include <atomic>
#include <limits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clients/catalog/protection.hpp"
#include "clients/objects/disk_objects.hpp"
#include "test_support/memory_objects.hpp"
#include "test_support/object_store_checks.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::clients::encrypted_objects {
namespace {

namespace fs = std::filesystem;
using catalog::protection::SecretProtector;
using objects::DiskObjects;
using objects::MemoryObjects;

// The key is 32 consecutive byte values, so seed 7 gives 7 to 38 and seed 99 gives 99 to 130. Two
// calls with one seed give equal keys, which lets separate stores open each other's files; another
// seed stands for a foreign key.
std::shared_ptr<const SecretProtector> protector(unsigned char seed = 7) {
    std::array<unsigned char, 32> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(seed + i);
    return SecretProtector::from_key(key);
}

// The pattern repeats after 253 bytes (0, 76, 152, 228, 51 and so on). As 65,536 is 9 more than a
// multiple of 253, neighbouring blocks start at different points of it, so swapped or repeated
// blocks show up in a comparison. A shorter body is a prefix of a longer one.
std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919) % 253);
    return body;
}

using test_support::drain;
using test_support::expect_error;
using test_support::expect_storage_failure;

// Stands for a wrong shape: size, magic or undecodable text. A file of the right shape that does
// not open gives "Cannot authenticate encrypted value" instead, and the tests keep the two apart.
void expect_corrupt(const std::function<void()>& call) {
    expect_error(call, "InternalFailure", "Encrypted S3 object is corrupt or its key is unavailable",
                 500);
}

// Records which raw ranges the sealed store asks of its inner store.
class RecordingObjects final : public objects::ObjectStore {
public:
    void put_reader(std::string_view k, std::uint64_t n, ByteReader& r) override {
        inner.put_reader(k, n, r);
    }
    std::unique_ptr<ByteReader> open_range_reader(std::string_view k, std::uint64_t s,
                                                  std::uint64_t e) override {
        // Recorded when the stream is opened, not when it is read, so one entry means one inner
        // stream however small the chunks the caller drains it in.
        ranges.emplace_back(s, e);
        return inner.open_range_reader(k, s, e);
    }
    std::string get(std::string_view k) override { return inner.get(k); }
    void remove(std::string_view k) override { inner.remove(k); }
    std::string get_range(std::string_view k, std::uint64_t s, std::uint64_t e) override {
        // The header read is not a block read.
        if (e > 68) {
            // Any read that ends past byte 68 reaches into the blocks. Plaintext 65,535 to 65,537,
            // for example, asks for raw bytes 68 to 174,932, while a read of the header alone ends
            // at 68 and is counted apart.
            ranges.emplace_back(s, e);
        } else {
            ++header_reads;
        }
        return inner.get_range(k, s, e);
    }
    void compose(std::string_view t, const std::vector<std::string>& p) override {
        inner.compose(t, p);
    }
    std::uint64_t size(std::string_view k) override { return inner.size(k); }
    std::uint64_t quarantined_bytes() override { return inner.quarantined_bytes(); }
    void reconcile(const LiveKeys& live) override { inner.reconcile(live); }

    MemoryObjects inner;
    // Neither this list nor the counter below takes a lock. The tests that look at them use bodies
    // under 1 MiB, which stay on the caller's thread.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    int header_reads = 0;
};

// The order of the members matters: the store is built from `raw`, so `raw` has to be declared
// first.
struct Fixture {
    std::shared_ptr<RecordingObjects> raw = std::make_shared<RecordingObjects>();
    EncryptedObjects store{raw, protector()};
};

TEST(EncryptedObjects, StoredSizesFollowFromTheLength) {
    struct Case {
        std::size_t length;
        std::uint64_t stored;
    };
    // A block of n bytes is stored as 12 characters of prefix and the base64 of n + 28 bytes,
    // padded to a multiple of four. One byte gives 12 + 40 = 52. Padding makes 65,535 and 65,536
    // bytes both come to 87,432, so the file size alone does not tell the exact length. The last
    // case has three full blocks and a rest of 3,392 bytes, stored as 4,572.
    const std::vector<Case> cases = {
        {0, 68},
        {1, 68 + 52},
        {65'535, 68 + 87'432},
        {65'536, 68 + 87'432},
        {65'537, 68 + 87'432 + 52},
        {200'000, 68 + 3 * 87'432 + 12 + 4 * ((3'392 + 28 + 2) / 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Fixture f;
        const std::string body = body_of(c.length);
        f.store.put("k", body);
        EXPECT_EQ(f.raw->size("k"), c.stored);
        EXPECT_EQ(EncryptedObjects::stored_size(c.length), c.stored);
        EXPECT_EQ(f.store.size("k"), c.length);
        EXPECT_EQ(f.store.get("k"), body);
        EXPECT_EQ(f.raw->get_range("k", 0, 8), "QVS3ENC1");
        // Short bodies are left out because an empty string is found in any text and a single byte
        // could turn up in the sealed text by chance.
        if (c.length >= 64) {
            EXPECT_EQ(f.raw->get("k").find(body.substr(0, 64)), std::string::npos)
                << "the plaintext must not appear in the stored file";
        }
    }
    // Sealing makes a body about a third longer, so the largest 64-bit length has no stored size;
    // the answer must be none and not a wrapped, small number.
    EXPECT_EQ(EncryptedObjects::stored_size(std::numeric_limits<std::uint64_t>::max()), std::nullopt);
}

TEST(EncryptedObjects, RangesOpenOnlyTheBlocksTheyTouch) {
    Fixture f;
    const std::string body = body_of(3 * 65'536 + 100);
    f.store.put("k", body);
    f.raw->ranges.clear();
    EXPECT_EQ(f.store.get_range("k", 65'535, 65'537), body.substr(65'535, 2));
    ASSERT_EQ(f.raw->ranges.size(), 1u);
    // The two bytes lie on either side of the first block boundary, so blocks 0 and 1 are both
    // needed, and they are fetched in one read, not two. Blocks 2 and 3 stay untouched.
    EXPECT_EQ(f.raw->ranges[0], std::make_pair(std::uint64_t{68}, std::uint64_t{68 + 2 * 87'432}));

    f.raw->ranges.clear();
    auto reader = f.store.open_range_reader("k", 65'535, 65'537);
    EXPECT_EQ(drain(*reader, 1), body.substr(65'535, 2));
    ASSERT_EQ(f.raw->ranges.size(), 1u);
    EXPECT_EQ(f.raw->ranges[0], std::make_pair(std::uint64_t{68}, std::uint64_t{68 + 2 * 87'432}));

    // Empty ranges read no block at any offset.
    for (const std::uint64_t at : {0u, 65'536u, 100'000u, 3u * 65'536 + 100}) {
        // The offsets include a block boundary and the end of the body, 196,708, where an empty
        // range is still valid.
        f.raw->ranges.clear();
        EXPECT_EQ(drain(*f.store.open_range_reader("k", at, at), 16), "");
        EXPECT_EQ(f.store.get_range("k", at, at), "");
        EXPECT_THAT(f.raw->ranges, testing::IsEmpty());
    }
}

TEST(EncryptedObjects, StreamedAndRequestedRangesAgreeWithTheBody) {
    Fixture f;
    const std::string body = body_of(2 * 65'536 + 17);
    f.store.put("k", body);
    // The body has two full blocks and one of 17 bytes. The ranges cover all of it, the inside of
    // one block, the first byte after a boundary, a span over three blocks, the short last block,
    // the last byte, and an end exactly on a boundary.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {
        {0, body.size()}, {1, 2}, {65'536, 65'537}, {65'535, 131'073}, {131'072, body.size()},
        {body.size() - 1, body.size()}, {10, 65'536}};
    for (const auto& [start, end] : ranges) {
        SCOPED_TRACE(testing::Message() << start << ".." << end);
        const std::string expected = body.substr(start, end - start);
        EXPECT_EQ(f.store.get_range("k", start, end), expected);
        // Chunks of one byte, of part of a block, and of more than a block: the size of the
        // caller's buffer must not change the bytes.
        for (const std::size_t chunk : {1u, 1000u, 70'000u}) {
            EXPECT_EQ(drain(*f.store.open_range_reader("k", start, end), chunk), expected);
        }
    }
    // An end past the body, a start after the end, and an empty range that starts past the body.
    // Being empty does not excuse the last one.
    for (const auto& range : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, body.size() + 1}, {5, 4}, {body.size() + 1, body.size() + 1}}) {
        expect_error([&] { f.store.get_range("k", range.first, range.second); }, "InvalidRange",
                     "Invalid range", 416);
        // The stream is refused at opening; nothing is read from it here.
        expect_error([&] { f.store.open_range_reader("k", range.first, range.second); },
                     "InvalidRange", "Invalid range", 416);
    }
}

TEST(EncryptedObjects, ASealedFileUnderAnotherKeyDoesNotOpen) {
    Fixture f;
    f.store.put("original", body_of(70'000));
    // The copy goes in through the inner store, byte for byte. Its shape is perfect, but header
    // and blocks are bound to the key "original", so even asking for the size fails.
    f.raw->inner.put("copy", f.raw->inner.get("original"));
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { f.store.get("copy"); }, [&] { f.store.size("copy"); },
             [&] { f.store.open_range_reader("copy", 0, 1); }}) {
        expect_error(read, "InternalFailure", "Cannot authenticate encrypted value", 500);
    }
    // Another key file opens nothing either.
    EncryptedObjects stranger(f.raw, protector(99));
    expect_error([&] { stranger.get("original"); }, "InternalFailure",
                 "Cannot authenticate encrypted value", 500);
}

TEST(EncryptedObjects, MalformedFilesAreCorrupt) {
    Fixture f;
    const std::string body = body_of(70'000);
    // Each file is sealed under its own key first, then altered in place.
    const auto altered = [&](const std::string& key,
                             const std::function<std::string(std::string)>& change) {
        // Sealing under the key the file will be read by keeps the header authentic. A plain copy
        // of another blob would fail for its key and hide the fault under test.
        f.store.put(key, body);
        const std::string sealed = f.raw->inner.get(key);
        f.raw->inner.remove(key);
        f.raw->inner.put(key, change(sealed));
    };
    // The body stores as 93,504 bytes, so one byte fewer or more no longer agrees with the length
    // sealed in the header.
    altered("truncated", [](std::string s) { return s.substr(0, s.size() - 1); });
    altered("extended", [](std::string s) { return s + "A"; });
    altered("short", [](std::string) { return std::string("QVS3EN"); });
    altered("header-only", [](std::string s) { return s.substr(0, 67); });
    altered("badmagic", [](std::string s) { return "QVS3ENC2" + s.substr(8); });
    // This text has 70 characters, enough for a header, so it is the missing magic and not the
    // size that gives it away.
    altered("plain", [](std::string) {
        return std::string("a plain body that is long enough to hold a header of sixty-eight bytes");
    });
    for (const std::string key :
         {"truncated", "extended", "short", "header-only", "badmagic", "plain"}) {
        SCOPED_TRACE(key);
        expect_corrupt([&] { f.store.get(key); });
        expect_corrupt([&] { f.store.size(key); });
        expect_corrupt([&] { f.store.get_range(key, 0, 1); });
        // An empty range reads no block, yet the shape of the file is still checked at opening.
        expect_corrupt([&] { f.store.open_range_reader(key, 0, 0); });
    }

    // A block whose sealed text is not UTF-8 spoils reads of that block only.
    altered("spoiled", [](std::string s) {
        // Character 100 of block 0's sealed text. The byte 0xFF never occurs in UTF-8, and as
        // neither the file size nor the header changes, the fault is met only when the block
        // itself is opened.
        s[68 + 100] = '\xff';
        return s;
    });
    expect_corrupt([&] { f.store.get_range("spoiled", 0, 1); });
    // Opening the stream succeeds because the header is intact; the fault comes out of the first
    // read as a ReadFailure, where get_range reports the corrupt object directly.
    auto reader = f.store.open_range_reader("spoiled", 0, 1);
    char byte;
    EXPECT_THROW(reader->read(&byte, 1), objects::ReadFailure);
    // Byte 65,536 is the first of block 1, which is sealed on its own and still opens.
    EXPECT_EQ(f.store.get_range("spoiled", 65'536, 65'537), body.substr(65'536, 1));
}

// A look at a sealed file tells the faults that lose its bytes (missing, short) from those
// that may pass (another key, changed bytes, extra bytes), which keep its record.
TEST(EncryptedObjects, InspectionTellsLostBlobsFromOnesThatDoNotOpen) {
    using Fault = objects::BlobCheck::Fault;
    auto raw = std::make_shared<MemoryObjects>();
    EncryptedObjects store(raw, protector());
    // This body stores as 93,504 bytes. One of 69,999 bytes would take 93,500, so the last check
    // of this test looks at a file four bytes longer than its record allows.
    const std::string body = body_of(70'000);
    store.put("original", body);
    const std::string sealed = raw->get("original");
    // Returns the key so that the table below can write each file in the same expression that
    // names it.
    const auto stored = [&](const std::string& key, std::string bytes) {
        raw->put(key, bytes);
        return key;
    };
    // The header is "QVS3ENC1" and the seal's text; byte 30 is inside its base64.
    std::string flipped = sealed;
    // Picks another letter whatever stood there, so the byte surely changes and the text still
    // decodes: the header keeps its shape but no longer authenticates. The '*' below is outside
    // the base64 alphabet, so that header does not even decode.
    flipped[30] = flipped[30] == 'A' ? 'B' : 'A';
    std::string undecodable = sealed;
    undecodable[30] = '*';
    struct Case {
        std::string key;
        EncryptedObjects* through;
        Fault fault;
    };
    EncryptedObjects stranger(raw, protector(99));
    // The altered files carry a header bound to "original" but lie under other keys, so none of
    // them could authenticate. That the first ones still come back as truncated or unreadable
    // shows that the shape is judged before the header is opened. Only files of the right shape
    // and size reach "unauthentic".
    const std::vector<Case> cases = {
        {"original", &store, Fault::none},
        {"gone", &store, Fault::missing},
        {stored("truncated", sealed.substr(0, sealed.size() - 1)), &store, Fault::truncated},
        {stored("header-only", sealed.substr(0, 68)), &store, Fault::truncated},
        {stored("extended", sealed + "A"), &store, Fault::unreadable},
        {stored("badmagic", "QVS3ENC2" + sealed.substr(8)), &store, Fault::unreadable},
        {stored("undecodable", undecodable), &store, Fault::unreadable},
        {stored("flipped", flipped), &store, Fault::unauthentic},
        {stored("copy", sealed), &store, Fault::unauthentic},
        {"original", &stranger, Fault::unauthentic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto found = c.through->inspect(c.key, body.size());
        EXPECT_EQ(found.fault, c.fault) << found.detail;
        // The detail text is there exactly when a fault is.
        EXPECT_EQ(found.detail.empty(), c.fault == Fault::none) << found.detail;
    }
    // A record of another length than the sealed one.
    EXPECT_EQ(store.inspect("original", 69'999).fault, Fault::unreadable);
}

TEST(EncryptedObjects, SizedReadersOpenOnlyWhatTheGivenLengthSeals) {
    Fixture f;
    const std::string body = body_of(70'000);
    f.store.put("k", body);
    for (const auto& [start, end] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, body.size()}, {1, 2}, {65'535, 65'537}, {65'536, body.size()}}) {
        SCOPED_TRACE(testing::Message() << start << ".." << end);
        f.raw->ranges.clear();
        f.raw->header_reads = 0;
        EXPECT_EQ(drain(*f.store.open_sized_reader("k", body.size(), start, end), 1000),
                  body.substr(start, end - start));
        // The blocks alone: the sealed length in the header is not read.
        EXPECT_EQ(f.raw->header_reads, 0);
        // The raw range follows from the given length alone, and one inner stream serves the
        // blocks checked at opening as well as the rest.
        ASSERT_EQ(f.raw->ranges.size(), 1u);
        EXPECT_GE(f.raw->ranges[0].first, 68u);
    }
    f.raw->ranges.clear();
    EXPECT_EQ(drain(*f.store.open_sized_reader("k", body.size(), 9, 9), 16), "");
    EXPECT_THAT(f.raw->ranges, testing::IsEmpty());
    expect_error([&] { f.store.open_sized_reader("k", body.size(), 0, body.size() + 1); },
                 "InvalidRange", "Invalid range", 416);

    // A length other than the sealed one, or the file under another key, fails at opening.
    f.raw->inner.put("copy", f.raw->inner.get("k"));
    // The shape gives no hint in the first two cases. For 69,999 bytes block 0 is still a full
    // block, and for 70,001 the last block still takes 6,004 stored bytes (4,465 + 28 rounds up to
    // the same 1,498 groups of four). Only the length bound into each block tells them apart.
    for (const auto& open : std::vector<std::function<void()>>{
             [&] { f.store.open_sized_reader("k", body.size() - 1, 0, 1); },
             [&] { f.store.open_sized_reader("k", body.size() + 1, 65'536, 65'537); },
             [&] { f.store.open_sized_reader("copy", body.size(), 0, 1); }}) {
        expect_error(open, "InternalFailure", "Cannot authenticate encrypted value", 500);
    }
    // A file cut short is a damaged blob, not a bad range.
    const std::string sealed = f.raw->inner.get("k");
    // Block 1 lies at raw bytes 87,500 to 93,504, one more than this file has. The caller's own
    // range is valid for the length it gave, so the error must speak of the object and not of the
    // range.
    f.raw->inner.put("truncated", sealed.substr(0, sealed.size() - 1));
    expect_corrupt([&] { f.store.open_sized_reader("truncated", body.size(), 65'536, 65'537); });
}

// A stream that yields `size` bytes of the test body.
class BodyReader final : public ByteReader {
public:
    // `view_` is built from `body_`, so `body_` must stay declared before it.
    explicit BodyReader(std::size_t size) : body_(body_of(size)), view_(body_) {}
    std::size_t read(char* buffer, std::size_t size) override { return view_.read(buffer, size); }

private:
    std::string body_;
    objects::ViewReader view_;
};

TEST(EncryptedObjects, StreamsOfTheWrongLengthStoreNothing) {
    for (const std::size_t actual : {0u, 9u, 11u, 65'535u, 65'537u}) {
        SCOPED_TRACE(actual);
        Fixture f;
        BodyReader reader(actual);
        // The lengths 65,535 and 65,537 are announced as one full block, the others as 10 bytes,
        // so a stream is caught one byte short or long both inside a block and at its boundary,
        // and also when it is empty.
        const std::uint64_t announced = actual == 65'535 || actual == 65'537 ? 65'536 : 10;
        expect_storage_failure([&] { f.store.put_reader("k", announced, reader); });
        EXPECT_THAT(f.raw->inner.keys(), testing::IsEmpty());
    }
}

TEST(EncryptedObjects, ComposeSealsTheTargetAnewAndKeepsTheParts) {
    Fixture f;
    const std::string a = body_of(10), b = "", c = body_of(150'000);
    f.store.put("a", a);
    f.store.put("b", b);
    f.store.put("c", c);
    f.store.compose("ab", {"a", "b"});
    EXPECT_EQ(f.store.size("ab"), 10u);
    EXPECT_EQ(f.store.get("ab"), a);
    // The parts do not end on block boundaries, and blocks are bound to their key and number, so
    // sealed blocks cannot be joined as they are: the plaintext has to be cut and sealed again.
    // The list also holds an empty part and names one part twice.
    f.store.compose("all", {"c", "a", "b", "c"});
    EXPECT_EQ(f.store.get("all"), c + a + c);
    EXPECT_EQ(f.store.get("a"), a);
    EXPECT_EQ(f.store.get("c"), c);

    // Only the magic, with no seal after it. The part before it is good, so the failure comes in
    // the middle of a compose, and the target "never" must not be among the keys afterwards.
    f.raw->inner.put("broken", "QVS3ENC1");
    expect_corrupt([&] { f.store.compose("never", {"a", "broken"}); });
    EXPECT_THAT(f.raw->inner.keys(), testing::ElementsAre("a", "ab", "all", "b", "broken", "c"));
}

TEST(EncryptedObjects, MetadataIsSealedWithTheStoreKeyAndPlainStoresRefuse) {
    Fixture f;
    const std::string sealed = f.store.protect_metadata("content-type: text/plain", "meta/k");
    EXPECT_TRUE(sealed.starts_with("quoravin:v1:"));
    EXPECT_EQ(f.store.unprotect_metadata(sealed, "meta/k"), "content-type: text/plain");
    // The associated text is bound into the seal, so metadata moved to another name does not open.
    expect_error([&] { f.store.unprotect_metadata(sealed, "meta/j"); }, "InternalFailure",
                 "Cannot authenticate encrypted value", 500);
    EXPECT_TRUE(f.store.encrypted());

    // A store without a key refuses both directions with an error; it does not hand the value back
    // unsealed.
    MemoryObjects plain;
    EXPECT_FALSE(plain.encrypted());
    expect_error([&] { plain.protect_metadata("v", "a"); }, "NotImplemented",
                 "Encrypted metadata capability unavailable", 501);
    expect_error([&] { plain.unprotect_metadata("v", "a"); }, "NotImplemented",
                 "Encrypted metadata capability unavailable", 501);
}

TEST(EncryptedObjects, OnDiskWritesLeaveOnlyTheSealedFile) {
    const test_support::TempDirectory directory;
    const fs::path& root = directory.path();
    {
        // The inner scope destroys both stores before the directory is listed, so the listing
        // shows what remains after closing.
        auto disk = DiskObjects::open(root);
        EncryptedObjects store(disk, protector());
        store.put("k", body_of(65'537));
        EXPECT_EQ(fs::file_size(root / "k"), 68u + 87'432u + 52u);
        EXPECT_EQ(store.get_range("k", 65'535, 65'537), body_of(65'537).substr(65'535, 2));
        BodyReader longer(11);
        EXPECT_THROW(store.put_reader("j", 10, longer), AwsError);
        store.remove("k");
        // With no live keys at all, any leftover of the removed "k" or the refused "j" could be
        // set aside; zero quarantined bytes show that there was none.
        store.reconcile(LiveKeys::known({}));
        EXPECT_EQ(store.quarantined_bytes(), 0u);
    }
    // The whole set is compared, so a leftover partial file of the refused write would fail the
    // test too.
    EXPECT_EQ(test_support::entry_names(root),
              (std::set<std::string>{".owner", ".quoravin-objects"}));
}

// A protector whose nonces follow from what they seal, so that two stores seal alike.
std::shared_ptr<const SecretProtector> repeatable_protector() {
    std::array<unsigned char, 32> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(3 * i + 1);
    return SecretProtector::with_nonces_for_tests(
        key, [](std::string_view associated, std::span<unsigned char> nonce) {
            // The nonce depends on the associated text alone and the function keeps no state, so
            // the order in which workers seal the blocks cannot change the stored bytes.
            const std::size_t hash = std::hash<std::string_view>{}(associated);
            for (std::size_t i = 0; i < nonce.size(); ++i) {
                // The remainder keeps the shift at 56 or less, within a 64-bit hash. From byte 8
                // on the hash bytes come round again, and adding i makes the repeats differ.
                nonce[i] = static_cast<unsigned char>((hash >> (8 * (i % 8))) + i);
            }
        });
}

TEST(EncryptedObjects, WorkersStoreTheBytesOfOneThreadAndReadBothBack) {
    const auto seal = repeatable_protector();
    auto one_raw = std::make_shared<MemoryObjects>();
    auto many_raw = std::make_shared<MemoryObjects>();
    EncryptedObjects one(one_raw, seal, 0);
    EncryptedObjects many(many_raw, seal, 3);
    const std::size_t mib = 1 << 20;
    // The sizes sit on both sides of a block boundary and of 1 MiB, above which the workers take
    // over, with larger bodies that do and do not end on a full block.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'535},
                                   std::size_t{65'536}, std::size_t{65'537}, mib, mib + 1,
                                   5 * mib, 3 * mib + 12'345}) {
        SCOPED_TRACE(size);
        const std::string key = "k" + std::to_string(size);
        const std::string body = body_of(size);
        BodyReader first(size), second(size);
        one.put_reader(key, size, first);
        many.put_reader(key, size, second);
        // Equal files need the same key, the same nonces and the blocks written in order,
        // whichever worker finished first.
        EXPECT_EQ(many_raw->get(key), one_raw->get(key));
        for (EncryptedObjects* reader : {&one, &many}) {
            EXPECT_EQ(drain(*reader->open_range_reader(key, 0, size), 65'536), body);
        }
        // The other store reads what this one wrote.
        many_raw->remove(key);
        many_raw->put(key, one_raw->get(key));
        if (size > 0) {
            EXPECT_EQ(drain(*many.open_range_reader(key, 0, size), 7'777), body);
        }
    }
    // Ranges of many blocks that start and end inside blocks.
    const std::string body = body_of(3 * mib + 12'345);
    for (const auto& [start, end] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1, 3 * mib + 12'344}, {65'535, 2 * mib + 65'537}, {100'000, 3 * mib + 12'345}}) {
        SCOPED_TRACE(start);
        // The key is that of the last size above: 3 MiB + 12,345 = 3,158,073 bytes. The file in
        // `many_raw` is by now the one written without workers.
        EXPECT_EQ(drain(*many.open_range_reader("k3158073", start, end), 100'000),
                  body.substr(start, end - start));
    }
}

TEST(EncryptedObjects, SizedReadersOfManyBlocksUseTheWorkersAndFailAtOpening) {
    auto raw = std::make_shared<MemoryObjects>();
    EncryptedObjects many(raw, protector(), 3);
    const std::size_t size = 3 * (std::size_t{1} << 20) + 12'345;
    const std::string body = body_of(size);
    BodyReader source(size);
    many.put_reader("k", size, source);
    for (const auto& [start, end] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, size}, {65'535, 2 * (std::size_t{1} << 20) + 65'537}}) {
        SCOPED_TRACE(start);
        EXPECT_EQ(drain(*many.open_sized_reader("k", size, start, end), 100'000),
                  body.substr(start, end - start));
    }
    // The length is checked before any byte goes out, as for a range of one block.
    expect_error([&] { many.open_sized_reader("k", size - 1, 0, size - 1); }, "InternalFailure",
                 "Cannot authenticate encrypted value", 500);
    raw->put("copy", raw->get("k"));
    // The range starts in block 1, so the check at opening has to cover the first block the range
    // touches, not only block 0.
    expect_error([&] { many.open_sized_reader("copy", size, 70'000, size); }, "InternalFailure",
                 "Cannot authenticate encrypted value", 500);
}

// A stream of `size` bytes of the test body that fails after `fail_at` bytes.
class FailingReader final : public ByteReader {
public:
    FailingReader(std::size_t size, std::size_t fail_at) : body_(size), fail_at_(fail_at) {}
    std::size_t read(char* buffer, std::size_t size) override {
        if (given_ >= fail_at_) throw objects::ReadFailure("the peer went away");
        // Cutting the read at the limit makes the stream give exactly `fail_at` bytes before it
        // throws. With a limit of 70,000 and a buffer of 65,536, the reads give 65,536 and 4,464,
        // and the third one fails.
        const std::size_t n = body_.read(buffer, std::min(size, fail_at_ - given_));
        given_ += n;
        return n;
    }

private:
    BodyReader body_;
    std::size_t fail_at_;
    std::size_t given_ = 0;
};

TEST(EncryptedObjects, LargeBodiesThatFailStoreNothing) {
    const std::size_t size = 2 * (1 << 20) + 3;
    struct Case {
        std::string name;
        std::uint64_t announced;
        std::function<std::unique_ptr<ByteReader>()> body;
    };
    // The body is 32 full blocks and 3 bytes. "failing early" breaks in block 1, while the first
    // blocks are being worked on; "failing late" breaks 10 bytes before the end, in block 31, when
    // most of the file has already gone to the inner store.
    const std::vector<Case> cases = {
        {"short", size + 1, [&] { return std::make_unique<BodyReader>(size); }},
        {"long", size - 1, [&] { return std::make_unique<BodyReader>(size); }},
        {"failing early", size, [&] { return std::make_unique<FailingReader>(size, 70'000); }},
        {"failing late", size, [&] { return std::make_unique<FailingReader>(size, size - 10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A reader is used up by one transfer, so each case makes its own.
        auto body = c.body();
        expect_storage_failure([&] { f.store.put_reader("k", c.announced, *body); });
        EXPECT_THAT(f.raw->inner.keys(), testing::IsEmpty());
    }
}

// A store whose writes fail once `limit` bytes went in.
class FullObjects final : public objects::ObjectStore {
public:
    void put_reader(std::string_view, std::uint64_t, ByteReader& body) override {
        std::string buffer(100'000, '\0');
        std::uint64_t taken = 0;
        while (const std::size_t n = body.read(buffer.data(), buffer.size())) {
            taken += n;
            // Reads are asked for in pieces of 100,000 bytes, so when they come back full the
            // fourth one passes the limit. That is about four sealed blocks into the body.
            if (taken > 300'000) throw AwsError("InternalError", "Disk full", 500);
        }
    }
    std::unique_ptr<ByteReader> open_range_reader(std::string_view, std::uint64_t,
                                                  std::uint64_t) override {
        return nullptr;
    }
    std::string get(std::string_view) override { return {}; }
    void remove(std::string_view) override {}
    std::string get_range(std::string_view, std::uint64_t, std::uint64_t) override { return {}; }
    void compose(std::string_view, const std::vector<std::string>&) override {}
    std::uint64_t size(std::string_view) override { return 0; }
    std::uint64_t quarantined_bytes() override { return 0; }
    void reconcile(const LiveKeys&) override {}
};

TEST(EncryptedObjects, AFailingLargeWriteStopsReadingTheBody) {
    EncryptedObjects store(std::make_shared<FullObjects>(), protector());
    const std::size_t size = 16 * (1 << 20);
    BodyReader body(size);
    // The inner store's own error must reach the caller unchanged, not turned into a general
    // storage failure.
    expect_error([&] { store.put_reader("k", size, body); }, "InternalError", "Disk full", 500);
    char byte;
    // The body has 256 blocks and the write fails after a few. A store that went on reading to the
    // end would leave nothing here and the read would return 0.
    EXPECT_EQ(body.read(&byte, 1), 1u) << "the body is left unread past the window";
}

TEST(EncryptedObjects, ASpoiledBlockStopsALargeStreamAtThatBlock) {
    Fixture f;
    const std::string body = body_of(40 * 65'536);
    f.store.put("k", body);
    std::string sealed = f.raw->inner.get("k");
    // Flips one bit of character 500 in block 20, counted from 0, at raw offset 1,749,208. The
    // size stays the same, so the header check passes.
    sealed[68 + 20 * 87'432 + 500] ^= 1;
    f.raw->inner.remove("k");
    f.raw->inner.put("k", sealed);
    auto reader = f.store.open_range_reader("k", 0, body.size());
    std::string out(20 * 65'536, '\0');
    // Workers open blocks ahead of the caller and may meet the bad one early. Its failure has to
    // wait its turn: blocks 0 to 19 come out whole first.
    EXPECT_EQ(objects::read_fully(*reader, out.data(), out.size()), out.size());
    EXPECT_EQ(out, body.substr(0, out.size()));
    EXPECT_THROW(reader->read(out.data(), 1), objects::ReadFailure);
    // A reader dropped halfway waits for its blocks and goes.
    auto dropped = f.store.open_range_reader("k", 0, body.size());
    EXPECT_EQ(dropped->read(out.data(), 10), 10u);
    dropped.reset();
}

// The workers read a disk blob's blocks by position, several at once; what they hand out is what
// one thread reads in order, for whole bodies and for ranges, sized or not.
TEST(EncryptedObjects, ReadsByPositionGiveTheBytesOfOneThread) {
    test_support::TempDirectory root;
    auto disk = DiskObjects::open(root.path() / "s3");
    EncryptedObjects one(disk, protector(), 0);
    EncryptedObjects many(disk, protector(), 3);
    const std::size_t mib = 1 << 20;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'537}, mib,
                                   mib + 1, std::size_t{17 * 65'536}, 5 * mib, 3 * mib + 12'345}) {
        SCOPED_TRACE(size);
        const std::string key = "k" + std::to_string(size);
        const std::string body = body_of(size);
        one.put(key, body);
        std::vector<std::pair<std::size_t, std::size_t>> ranges = {{0, size}};
        // The middle range ends at 2 MiB + 65,537, so it only fits the bodies of 3 MiB + 12,345
        // and 5 MiB.
        if (size > 2 * mib) {
            ranges.insert(ranges.end(), {{1, size - 1}, {65'535, 2 * mib + 65'537}, {100'000, size}});
        }
        for (const auto& [start, end] : ranges) {
            SCOPED_TRACE(start);
            const std::string expected = body.substr(start, end - start);
            for (EncryptedObjects* store : {&one, &many}) {
                EXPECT_EQ(drain(*store->open_range_reader(key, start, end), 100'000), expected);
                if (end == start) continue;
                auto sized = store->open_sized_reader(key, size, start, end);
                if (sized->lends()) {
                    std::string lent;
                    // A lending reader hands out views of its own bytes, and an empty view ends
                    // the stream. Each view is copied before the next call, so nothing here relies
                    // on an earlier view staying valid.
                    for (auto bytes = sized->lend(77'777); !bytes.empty();
                         bytes = sized->lend(77'777)) {
                        ASSERT_LE(bytes.size(), 77'777u);
                        lent += bytes;
                    }
                    EXPECT_EQ(lent, expected);
                } else {
                    EXPECT_EQ(drain(*sized, 77'777), expected);
                }
            }
        }
    }
}

// A memory store whose range streams read by position, failing from a given raw offset on.
class PositionalObjects final : public objects::ObjectStore {
public:
    class Reader final : public ByteReader, public objects::PositionalReads {
    public:
        Reader(PositionalObjects& owner, std::string bytes, std::uint64_t start)
            : owner_(owner), bytes_(std::move(bytes)), start_(start) {}
        std::size_t read(char* buffer, std::size_t size) override {
            const std::size_t n = copy_at(buffer, size, next_);
            next_ += n;
            return n;
        }
        PositionalReads* positional() override { return this; }
        // Leaves `next_` alone, so calls from several threads do not disturb each other's
        // position. The count goes up before the read can throw, so failed reads are counted too.
        std::size_t read_at(char* buffer, std::size_t size, std::uint64_t offset) override {
            ++owner_.positional_reads;
            return copy_at(buffer, size, offset);
        }

    private:
        std::size_t copy_at(char* buffer, std::size_t size, std::uint64_t offset) {
            // Offsets count from the start of the range, so `start_` turns them into raw file
            // offsets. Only where a read begins matters: with the limit at 1,748,708, the start of
            // block 20, the read of block 19 from 1,661,276 succeeds and the next one fails.
            if (start_ + offset >= owner_.fail_from) throw objects::ReadFailure("disk error");
            // Needed before the copy, because std::string::copy throws when the position is past
            // the end. Within the bytes it shortens the count to what is left.
            if (offset >= bytes_.size()) return 0;
            return bytes_.copy(buffer, size, static_cast<std::size_t>(offset));
        }

        PositionalObjects& owner_;
        std::string bytes_;
        std::uint64_t start_;
        std::uint64_t next_ = 0;
    };

    void put_reader(std::string_view k, std::uint64_t n, ByteReader& r) override {
        inner.put_reader(k, n, r);
    }
    std::unique_ptr<ByteReader> open_range_reader(std::string_view k, std::uint64_t s,
                                                  std::uint64_t e) override {
        // The reader holds its own copy of the range, so after opening, a read can fail only
        // through `fail_from`.
        return std::make_unique<Reader>(*this, inner.get_range(k, s, e), s);
    }
    std::string get(std::string_view k) override { return inner.get(k); }
    void remove(std::string_view k) override { inner.remove(k); }
    std::string get_range(std::string_view k, std::uint64_t s, std::uint64_t e) override {
        return inner.get_range(k, s, e);
    }
    void compose(std::string_view t, const std::vector<std::string>& p) override {
        inner.compose(t, p);
    }
    std::uint64_t size(std::string_view k) override { return inner.size(k); }
    std::uint64_t quarantined_bytes() override { return 0; }
    void reconcile(const LiveKeys&) override {}

    MemoryObjects inner;
    std::uint64_t fail_from = std::numeric_limits<std::uint64_t>::max();
    std::atomic<int> positional_reads{0};
};

// A fault in block 20 of a large stream read by position: the blocks before it come out whole,
// then the stream fails; a dropped stream waits for its blocks and goes.
TEST(EncryptedObjects, ReadsByPositionFailTheStreamAtTheFaultyBlock) {
    const std::string body = body_of(40 * 65'536 + 100);
    const std::uint64_t faulty = 68 + 20 * 87'432;
    struct Case {
        std::string name;
        std::function<void(const fs::path& file, PositionalObjects& raw)> harm;
    };
    // The first harm puts a character outside the base64 alphabet into block 20 without changing
    // the file size. The second leaves 4,000 of that block's 87,432 bytes and nothing after it.
    // The third leaves the data alone and makes the inner reads fail from that block on.
    const std::vector<Case> cases = {
        {"spoiled block",
         [&](const fs::path& file, PositionalObjects&) {
             std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(static_cast<std::streamoff>(faulty + 500));
             out.put('!');
         }},
        {"file cut short", [&](const fs::path& file,
                               PositionalObjects&) { fs::resize_file(file, faulty + 4'000); }},
        {"read error", [&](const fs::path&, PositionalObjects& raw) { raw.fail_from = faulty; }},
    };
    for (const auto& c : cases) {
        for (const bool sized : {false, true}) {
            SCOPED_TRACE(c.name + (sized ? ", sized" : ""));
            test_support::TempDirectory root;
            auto disk = DiskObjects::open(root.path() / "s3");
            auto memory = std::make_shared<PositionalObjects>();
            const bool on_disk = c.name != "read error";
            // The cast gives both arms of the choice a common pointer type, as the disk and memory
            // stores are unrelated classes.
            EncryptedObjects store(on_disk ? std::shared_ptr<objects::ObjectStore>(disk) : memory,
                                   protector(), 3);
            store.put("k", body);
            auto reader = sized ? store.open_sized_reader("k", body.size(), 0, body.size())
                                : store.open_range_reader("k", 0, body.size());
            // Harmed once opened: the reads by position meet the fault, not the opening.
            c.harm(root.path() / "s3" / "k", *memory);
            std::string out(20 * 65'536, '\0');
            EXPECT_EQ(objects::read_fully(*reader, out.data(), out.size()), out.size());
            EXPECT_EQ(out, body.substr(0, out.size()));
            EXPECT_THROW(reader->read(out.data(), 1), objects::ReadFailure);
            if (on_disk) continue;
            // Plain reads are not counted, so more than 20 here shows that the blocks were fetched
            // through read_at.
            EXPECT_GT(memory->positional_reads.load(), 20);
            // `fail_from` is still set, so blocks read ahead may be failing in the background
            // while this reader, only 10 bytes in, is destroyed.
            auto dropped = sized ? store.open_sized_reader("k", body.size(), 0, body.size())
                                 : store.open_range_reader("k", 0, body.size());
            EXPECT_EQ(dropped->read(out.data(), 10), 10u);
            dropped.reset();
        }
    }
}

}  // namespace
}  // namespace quoravin::clients::encrypted_objects
