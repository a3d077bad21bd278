/*
 * Checks the block format through EncryptionContext over in-memory stores, and the reader and
 * buffer pool directly. Most cases upload a repeatable body, then compare its stored size, the
 * ranges fetched or the outcome text with a table. Reading is exercised both through open_reader,
 * which reports damage as ReadFailure, and through get_range, which reports it as InternalFailure.
 * CountingObjects records the ranges requested and can imitate a store that stops reading at the
 * declared length.
 */
#include "services/s3/encryption/stream.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "clients/catalog/protection.hpp"
#include "test_support/memory_objects.hpp"
#include "services/s3/encryption/context.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3::encryption {
namespace {

using clients::catalog::protection::SecretProtector;
using clients::objects::ByteReader;
using clients::objects::MemoryObjects;
using clients::objects::ReadFailure;
using clients::objects::ViewReader;
using Range = std::pair<std::uint64_t, std::uint64_t>;
using testing::outcome;

// A context of `layers` layers whose keys are fixed bytes.
EncryptionContext context_of(std::size_t layers, unsigned char seed = 1) {
    // The key bytes are seed + layer, so the layers of one context differ while two calls with the
    // same arguments give the same keys.
    EncryptionContext context;
    context.envelope.mode = layers == 2 ? "aws:kms:dsse" : "aws:kms";
    for (std::size_t layer = 0; layer < layers; ++layer) {
        std::array<unsigned char, 32> key{};
        key.fill(static_cast<unsigned char>(seed + layer));
        context.protectors.push_back(SecretProtector::from_key(key));
    }
    return context;
}

std::string random_body(std::size_t size) {
    std::string body(size, '\0');
    // Seeding with the size makes a failure repeatable; two bodies of equal size are therefore
    // identical.
    std::mt19937 random(static_cast<unsigned>(size));
    for (auto& c : body) c = static_cast<char>(random());
    return body;
}

// The blob store over memory that notes every stored range it is asked for.
class CountingObjects final : public clients::objects::ObjectStore {
  public:
    void put_reader(std::string_view key, std::uint64_t length, ByteReader& body) override {
        // With `exact` unset the memory store decides how far to read the body; with it set, the
        // code below imitates a store that never asks for a byte past `length`.
        if (!exact) return inner_.put_reader(key, length, body);
        // Takes exactly `length` bytes and looks no further.
        std::string bytes(static_cast<std::size_t>(length), '\0');
        std::size_t got = 0;
        try {
            got = clients::objects::read_fully(body, bytes.data(), bytes.size());
        } catch (const std::exception&) {
            // A failure thrown by the reader surfaces as a storage failure, which is the outcome
            // the upload table expects for an overlong body.
            throw clients::objects::storage_failure();
        }
        if (got != length) throw clients::objects::incomplete_body();
        inner_.put(key, bytes);
    }
    std::unique_ptr<ByteReader> open_range_reader(std::string_view key, std::uint64_t start,
                                                  std::uint64_t end) override {
        note(start, end);
        return inner_.open_range_reader(key, start, end);
    }
    std::string get(std::string_view key) override { return inner_.get(key); }
    void remove(std::string_view key) override { inner_.remove(key); }
    std::string get_range(std::string_view key, std::uint64_t start, std::uint64_t end) override {
        // Buffered and streamed reads go into the same record, so a test can compare the two
        // access patterns.
        note(start, end);
        return inner_.get_range(key, start, end);
    }
    void compose(std::string_view target, const std::vector<std::string>& parts) override {
        inner_.compose(target, parts);
    }
    std::uint64_t size(std::string_view key) override { return inner_.size(key); }
    std::uint64_t quarantined_bytes() override { return 0; }
    void reconcile(const clients::objects::LiveKeys&) override {}

    // Set before an upload; selects which of the two put_reader behaviours applies.
    bool exact = false;

    // Returns the record and empties it, so each check sees only the ranges noted since the
    // previous call.
    std::vector<Range> taken() {
        std::lock_guard lock(mutex_);
        return std::exchange(ranges_, {});
    }

  private:
    void note(std::uint64_t start, std::uint64_t end) {
        std::lock_guard lock(mutex_);
        ranges_.emplace_back(start, end);
    }
    MemoryObjects inner_;
    std::mutex mutex_;
    std::vector<Range> ranges_;
};

std::string read_all(ByteReader& reader) {
    std::string out;
    // Smaller than a block on purpose of the loop: a full block takes six reads of 10000 and one
    // of 5536, so short reads in mid-stream are covered and only 0 ends it.
    char buffer[10000];
    while (const auto n = reader.read(buffer, sizeof buffer)) out.append(buffer, n);
    return out;
}

TEST(EncryptedStream, StoredSizes) {
    // The sizes sit around the block boundary. 200000 bytes are three full blocks and 3392 more,
    // so 3 * 87432 + 4572 = 266868; 65537 adds a one-byte block of 52.
    const struct {
        std::uint64_t plain;
        std::size_t layers;
        std::uint64_t stored;
    } cases[] = {
        {0, 1, 0},           {1, 1, 52},          {65536, 1, 87432},  {65537, 1, 87484},
        {131072, 2, 233256}, {200000, 1, 266868}, {65536, 2, 116628}, {3, 2, 124},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.plain) + " bytes, " + std::to_string(row.layers));
        EXPECT_EQ(stored_size(row.plain, row.layers), row.stored);
        // What the store holds is exactly that many bytes, and reads back whole.
        MemoryObjects store;
        const auto context = context_of(row.layers);
        const auto body = random_body(static_cast<std::size_t>(row.plain));
        ViewReader source(body);
        context.put_reader(store, "blob", row.plain, source);
        EXPECT_EQ(store.size("blob"), row.stored);
        EXPECT_EQ(context.get_range(store, "blob", row.plain, 0, row.plain), body);
    }
    // The largest size has 2^48 - 1 full blocks, and at 116628 stored bytes each the product
    // passes 2^64.
    EXPECT_EQ(outcome([] { stored_size(~std::uint64_t{0}, 2); }),
              "InternalFailure 500 Encrypted object authentication failed");
}

TEST(EncryptedStream, RangesReadOnlyTheirCoveringBlocks) {
    // The stored length of a full block under one layer, so it fits only the one-layer context
    // used below.
    constexpr std::uint64_t full = 87432;
    // Plaintext offsets map to whole stored blocks: 65530 to 65540 straddles the boundary at 65536
    // and needs blocks 0 and 1, while 199990 to 200000 lies in block 3, stored from 262296 to
    // 266868.
    const struct {
        std::uint64_t size, start, end;
        std::vector<Range> stored;  // the one range the reader opens
    } cases[] = {
        {200000, 65530, 65540, {{0, 2 * full}}},
        {100000, 0, 10, {{0, full}}},
        {200000, 131072, 131073, {{2 * full, 3 * full}}},
        {200000, 199990, 200000, {{3 * full, 266868}}},  // the short block to the end
        {131072, 0, 131072, {{0, 2 * full}}},            // ends with the last full block
        {131072, 65536, 131072, {{full, 2 * full}}},
        {131072, 5, 5, {}},  // no store access at all
    };
    auto store = std::make_shared<CountingObjects>();
    const auto context = context_of(1);
    int number = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.start) + "-" + std::to_string(row.end) + " of " +
                     std::to_string(row.size));
        const std::string blob = "b" + std::to_string(++number);
        const auto body = random_body(static_cast<std::size_t>(row.size));
        ViewReader source(body);
        context.put_reader(*store, blob, row.size, source);
        // Empties the record so that the checks below count only this row's reads.
        store->taken();
        const auto expected = body.substr(row.start, row.end - row.start);
        auto reader = context.open_reader(store, blob, row.size, row.start, row.end);
        EXPECT_EQ(read_all(*reader), expected);
        EXPECT_EQ(store->taken(), row.stored);
        // The buffered form fetches the same blocks, one range each.
        EXPECT_EQ(context.get_range(*store, blob, row.size, row.start, row.end), expected);
        // Derives the expected per-block ranges by cutting the streamed range into steps of
        // `full`. An empty row yields none, and the min cuts the last step to the short block:
        // 266868 rather than 349728.
        std::vector<Range> blocks;
        for (std::uint64_t at = row.stored.empty() ? 0 : row.stored[0].first;
             !row.stored.empty() && at < row.stored[0].second; at += full) {
            blocks.emplace_back(at, std::min(at + full, row.stored[0].second));
        }
        EXPECT_EQ(store->taken(), blocks);
    }
    // "b5" is the blob of the fifth row, 131072 bytes long, so the second range ends one byte past
    // it and the first is reversed.
    for (const auto& [start, end] : {Range{1, 0}, Range{0, 131073}}) {
        EXPECT_EQ(outcome([&] { context.open_reader(store, "b5", 131072, start, end); }),
                  "InvalidRange 416 Invalid range");
        EXPECT_EQ(outcome([&] { context.get_range(*store, "b5", 131072, start, end); }),
                  "InvalidRange 416 Invalid range");
    }
    // The loop drained the record, so an empty one here shows that bad ranges are refused before
    // the store is asked.
    EXPECT_EQ(store->taken(), std::vector<Range>{});
}

TEST(EncryptedStream, TwoLayersOpenInTurn) {
    MemoryObjects store;
    const auto context = context_of(2);
    const auto body = random_body(150000);
    ViewReader source(body);
    context.put_reader(store, "dual", body.size(), source);
    // The range begins inside block 1 and ends inside block 2, the short last one, so both block
    // lengths go through two layers.
    EXPECT_EQ(context.get_range(store, "dual", body.size(), 70000, 140000),
              body.substr(70000, 70000));
    // Each layer has its own key: one of them alone opens nothing.
    for (std::size_t kept : {0, 1}) {
        EncryptionContext single = context;
        // The key is repeated rather than dropped, so the layer count and stored lengths still
        // match and only the key is wrong. Keeping key 0 fails at the outer layer; keeping key 1
        // opens the outer layer and fails at the inner.
        single.protectors = {context.protectors[kept], context.protectors[kept]};
        EXPECT_EQ(outcome([&] { single.get_range(store, "dual", body.size(), 0, 10); }),
                  "InternalFailure 500 Encrypted object authentication failed");
    }
}

TEST(EncryptedStream, TamperedBodiesFailAuthentication) {
    const auto context = context_of(1);
    const std::uint64_t size = 200000;
    const auto body = random_body(size);
    MemoryObjects store;
    ViewReader source(body);
    context.put_reader(store, "orig", size, source);
    const std::string stored = store.get("orig");
    constexpr std::size_t full = 87432;

    std::string swapped = stored;
    // Both blocks are full and equally long, so every length still fits and only the index in the
    // associated data gives the swap away.
    std::copy(stored.begin(), stored.begin() + full, swapped.begin() + full);
    std::copy(stored.begin() + full, stored.begin() + 2 * full, swapped.begin());
    store.put("swapped", swapped);
    store.put("moved", stored);  // the same bytes under another blob key
    std::string flipped = stored;
    // Picks whichever letter is not there already, so the text surely changes yet stays within the
    // base64 alphabet. The position is in block 1, so the streamed read opens block 0 before it
    // fails.
    flipped[full + 40] = flipped[full + 40] == 'A' ? 'B' : 'A';
    store.put("flipped", flipped);

    const auto shared = std::make_shared<MemoryObjects>();
    // The smaller recorded size, 199999, has the same stored size of 266868, so lengths cannot
    // reveal it; the size in the associated data does, from block 0 on.
    const struct {
        std::string label, blob;
        std::uint64_t size;  // the size the record gives
    } cases[] = {
        {"swapped blocks", "swapped", size},
        {"another blob key", "moved", size},
        {"another recorded size", "orig", size - 1},
        {"a changed byte", "flipped", size},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(outcome([&] { context.get_range(store, row.blob, row.size, 0, 150000); }),
                  "InternalFailure 500 Encrypted object authentication failed");
        // open_reader takes a shared store, so the damaged bytes are copied into one.
        shared->put(row.blob, store.get(row.blob));
        // Opening stays outside the try: the damage is expected to show when blocks are read, not
        // when the reader is made.
        auto reader = context.open_reader(shared, row.blob, row.size, 0, 150000);
        try {
            read_all(*reader);
            ADD_FAILURE() << "read a tampered body";
        } catch (const ReadFailure& failure) {
            EXPECT_STREQ(failure.what(), "Object authentication failed");
        }
        shared->remove(row.blob);
    }
    // A block whose stored text is not even text fails the same way.
    EXPECT_EQ(outcome([&] { context.decrypt(std::string(60, '\xff'), "orig", 0, 1); }),
              "InternalFailure 500 Encrypted object authentication failed");
}

TEST(EncryptedStream, UploadsHoldExactlyTheirLength) {
    const auto context = context_of(1);
    const std::string stored_failure = "InternalError 500 Object storage operation failed";
    // Declared and actual lengths differ by one byte at most. The rows with `exact` set matter
    // most: the reader must notice the excess while it produces the last block, since that store
    // makes no further call. For a declared length of 0 it asks for zero bytes, which read()
    // answers without probing the source, hence the different error in the last row.
    const struct {
        std::string label;
        std::uint64_t declared;
        std::string body;
        bool exact;  // the store takes the stored size and looks no further
        std::string outcome;
    } cases[] = {
        {"empty", 0, "", false, "passed"},
        {"one byte past nothing", 0, "x", false, stored_failure},
        {"one byte long", 65536, std::string(65537, 'x'), false, stored_failure},
        {"short", 70000, std::string(69999, 'x'), false, stored_failure},
        {"exact", 70000, std::string(70000, 'x'), true, "passed"},
        {"long, for a store that stops", 70000, std::string(70001, 'x'), true, stored_failure},
        {"one byte past nothing, for a store that stops", 0, "x", true,
         "IncompleteBody 400 Incorrect encrypted stream length"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        CountingObjects store;
        store.exact = row.exact;
        ViewReader source(row.body);
        EXPECT_EQ(outcome([&] { context.put_reader(store, "k", row.declared, source); }),
                  row.outcome);
    }
    // The reader itself names an excess byte.
    const std::string two = "ab";
    ViewReader source(two);
    // One byte is declared and two are present, so the first read already fails: the only block is
    // also the last, and the probe finds "b" before anything is sealed.
    EncryptReader reader(context.protectors, "k", 1, source);
    char buffer[100];
    EXPECT_THROW(reader.read(buffer, sizeof buffer), ReadFailure);
}

TEST(EncryptedStream, PooledBuffersComeBackZeroed) {
    // Drains the pool, so that the set given back below is the one taken next.
    std::vector<std::unique_ptr<BlockBuffers>> held;
    // The pool keeps at most 32 sets, so 64 takes empty it, and `held` stops them from going back
    // during the test.
    for (int i = 0; i < 64; ++i) held.push_back(take_buffers());
    auto buffers = take_buffers();
    buffers->plain.assign(65536, 'p');
    buffers->middle.assign(100, 'm');
    buffers->scratch.assign(100, 's');
    // The set moves as a whole through its unique_ptr, so the string's heap address identifies it
    // afterwards.
    const auto* plain = buffers->plain.data();
    give_buffers(std::move(buffers));
    const auto again = take_buffers();
    // Asserted first, because zeros in some other set would prove nothing about the one given
    // back.
    ASSERT_EQ(again->plain.data(), plain);
    for (const std::string* bytes : {&again->plain, &again->middle, &again->scratch}) {
        EXPECT_EQ(bytes->find_first_not_of('\0'), std::string::npos);
    }
}

}  // namespace
}  // namespace quoravin::services::s3::encryption
