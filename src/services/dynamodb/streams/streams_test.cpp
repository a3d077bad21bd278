/*
 * Drives the stream registry through the whole DynamoDB service: tables are created and written,
 * and the resulting shards, records and iterators are read back through the Streams API. Time
 * moves by explicit advances and background work runs when the runner is told to, so the tests can
 * stand exactly on a boundary such as 24 hours or 900 seconds. Expected sequence numbers follow
 * from one counter per service, from which opening a shard and writing a record each draw one
 * number, so the order of calls in a test fixes the numbers it expects.
 */
#include <gtest/gtest.h>

#include "models/dynamodb/stream_messages.hpp"
#include "services/dynamodb/streams/iterators.hpp"
#include "services/dynamodb/streams/streams.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_streams.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::streams {
namespace {

using namespace std::chrono_literals;
using namespace test_support::ddb;
using models::dynamodb::streams::ListStreams;
using test_support::Refusal;
using test_support::refusal_of;

// The label at the end is the creation time of the stream, so this ARN holds for a Music table
// created before the test advances the clock.
const std::string music_arn =
    "arn:aws:dynamodb:us-east-1:000000000000:table/Music/stream/2026-03-01T08:15:30.250";

// The year is not part of the key: the same title with another year overwrites the item and gives
// a MODIFY, while the same title and year change nothing.
Item song_of(const std::string& title, const std::string& year) {
    auto item = song("Acme", title);
    item["Year"] = n(year);
    return item;
}

// Acme's song padded with `pad` bytes.
Item padded(const std::string& title, std::size_t pad) {
    auto item = song("Acme", title);
    item["Pad"] = s(std::string(pad, 'p'));
    return item;
}

// The service's limits with its bytes bounded by `max_bytes`.
models::dynamodb::DynamoDbLimits bounded(std::uint64_t max_bytes) {
    models::dynamodb::DynamoDbLimits limits;
    limits.max_bytes = max_bytes;
    return limits;
}

// The same refusal serves a stream that was pruned and one asked for in the wrong region, so a
// caller cannot tell the two apart.
Refusal stream_gone(const std::string& arn) {
    return {"ResourceNotFoundException", "Requested resource not found: Stream: " + arn + " not found",
            400};
}

// Traces the shared counter: Music's shard draws 1, its first record 2, Other's shard 3, Other's
// record 4 and Music's second record 5. Music's own numbers therefore have gaps, and a reader must
// not expect them to be consecutive.
TEST(Streams, AFreshServiceNumbersShardsAndRecordsFromOne) {
    StreamService streams;
    // The false leaves the activation waiting in the runner, which makes the ENABLING state
    // visible until run_all.
    const auto arn = streams.create("Music", StreamViewType::NEW_AND_OLD_IMAGES, false);
    EXPECT_EQ(arn, music_arn);
    EXPECT_EQ(streams.describe(arn).status, StreamStatus::ENABLING);
    streams.runner->run_all();
    const auto described = streams.describe(arn);
    EXPECT_EQ(described.status, StreamStatus::ENABLED);
    EXPECT_EQ(described.stream_label, "2026-03-01T08:15:30.250");
    ASSERT_EQ(described.shards.size(), 1u);
    // The long number in the id is the shard's creation time in milliseconds, here 08:15:30.250 on
    // 2026-03-01. The first shard has no parent, and being open it has no ending number.
    EXPECT_EQ(described.shards[0],
              (ShardDescription{"shardId-00000001772352930250-8dec8e9f", std::nullopt, 1, std::nullopt}));

    streams.put("Music", song_of("One", "1998"));
    // A second table's shard draws the next number, so the numbers of two streams interleave.
    const auto other = streams.create("Other", StreamViewType::KEYS_ONLY);
    streams.put("Other", song_of("One", "1998"));
    streams.put("Music", song_of("One", "2001"));
    EXPECT_EQ(streams.describe(other).shards[0].starting, 3u);

    const auto page = streams.shard_records(arn, described.shards[0].shard_id);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_EQ(page.records[0]->sequence_number, 2u);
    EXPECT_EQ(page.records[0]->event_id_text(), "2b0d78f201312df66157b16beabe83e4");
    EXPECT_EQ(page.records[0]->event_name, EventName::INSERT);
    EXPECT_EQ(page.records[1]->sequence_number, 5u);
    EXPECT_EQ(page.records[1]->event_name, EventName::MODIFY);
    // The shard is still open, so a reader that has caught up gets an iterator to go on with.
    EXPECT_TRUE(page.next_shard_iterator);
}

// Four calls leave two records: the second put repeats the stored item, and the second removal
// finds nothing to remove.
TEST(Streams, WritesThatChangeNothingLeaveNoRecord) {
    StreamService streams;
    const auto arn = streams.create("Music", StreamViewType::NEW_AND_OLD_IMAGES);
    streams.put("Music", song_of("One", "1998"));
    streams.put("Music", song_of("One", "1998"));
    streams.remove("Music", song("Acme", "One"));
    streams.remove("Music", song("Acme", "One"));
    const auto page = streams.shard_records(arn, streams.describe(arn).shards[0].shard_id);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_EQ(page.records[1]->event_name, EventName::REMOVE);
}

// Record images are charged to the same byte bound as table items, so overwriting one item can
// fill the service although the table itself hardly grows.
TEST(Streams, RetainedRecordsCountAgainstTheByteBoundUntilTrimmed) {
    const auto limits = bounded(100'000);
    StreamService streams(limits);
    const auto arn = streams.create("Music", StreamViewType::NEW_AND_OLD_IMAGES);
    const auto& footprint = *streams.service->footprint();
    const auto table_bytes = [&] {
        return streams.service->tables()
            .describe_table(stream_region, TableRef::parse("Music"))
            .size_bytes;
    };
    // The bytes of the records the stream holds now, read through the Streams API.
    const auto retained = [&] {
        // Summing over the shards keeps the count right after the clock has moved on and a new
        // shard has taken over from the first.
        std::uint64_t out = 0;
        for (const auto& shard : streams.describe(arn).shards) {
            for (const auto& record : streams.shard_records(arn, shard.shard_id).records)
                out += record->size_bytes;
        }
        return out;
    };

    // One item of about 10 KB overwritten: the table holds one tenth of the bound, the records
    // (each carrying both images) fill the rest.
    std::size_t written = 0;
    std::string refusal;
    // The first put costs about 20 KB, the item plus its new image. Later ones add about 20 KB of
    // old and new image, giving roughly 40, 60 and 80 KB. The fifth would pass 100,000 bytes, so
    // four succeed. The pad grows by a byte each round because an identical put would leave no
    // record.
    for (; written < 50 && refusal.empty(); ++written) {
        try {
            streams.put("Music", padded("One", 10'000 + written));
        } catch (const AwsError& error) {
            refusal = error.code;
            // Leaving here skips the increment, so `written` counts the successful puts and not
            // the refused one.
            break;
        }
    }
    EXPECT_EQ(refusal, "RequestLimitExceeded");
    EXPECT_EQ(written, 4u);
    // The refused write left no record and the item as it was.
    const auto shard = streams.describe(arn).shards.at(0).shard_id;
    const auto page = streams.shard_records(arn, shard);
    ASSERT_EQ(page.records.size(), written);
    // The last successful put ran with `written` at 3, so its pad is 10,003 bytes, one less than
    // 10,000 plus the final count of 4.
    EXPECT_EQ(std::get<value::S>(page.records.back()->new_image->item.at("Pad")).value.size(),
              10'000 + written - 1);
    EXPECT_EQ(table_bytes(), page.records.back()->new_image->bytes);
    EXPECT_EQ(footprint.used(), table_bytes() + retained());
    EXPECT_LE(footprint.used(), limits.max_bytes);

    // A deletion still fits: its record holds the old image the table gave up, and the keys.
    streams.remove("Music", song("Acme", "One"));
    EXPECT_EQ(table_bytes(), 0u);
    EXPECT_EQ(footprint.used(), retained());

    // A day later the records are trimmed at the next write, which then fits.
    streams.advance(24h + 1s);
    // The item was deleted before, so this is an insert with a new image and no old one: about 10
    // KB in the table and 10 KB in the record, below the 30,300 bytes tested next.
    streams.put("Music", padded("One", 10'000));
    EXPECT_EQ(footprint.used(), table_bytes() + retained());
    EXPECT_LT(footprint.used(), 3 * 10'100u);

    // A deleted table's stream keeps its records for a day; then the service holds nothing.
    streams.service->tables().delete_table(stream_region, TableRef::parse("Music"));
    streams.runner->run_all();
    EXPECT_GT(footprint.used(), 0u);
    streams.advance(24h + 1s);
    // Listing prunes the expired stream, and with its log go the bytes of its records. The listing
    // therefore has to come before the footprint is compared with zero.
    EXPECT_TRUE(streams.service->streaming().list_streams(stream_region, {}).streams.empty());
    EXPECT_EQ(footprint.used(), 0u);
}

// Fills the service to its last byte and then deletes an item whose record weighs more than the
// item did. A delete that could be refused here would leave a full service with no way to shrink
// its tables.
TEST(Streams, ADeleteIsNeverRefusedAtTheByteBound) {
    const auto limits = bounded(20'000);
    StreamService streams(limits);
    const auto arn = streams.create("Music", StreamViewType::NEW_AND_OLD_IMAGES);
    const auto& footprint = *streams.service->footprint();
    streams.put("Music", padded("One", 1'000));

    // A table without a stream fills the bound to the byte: its item grows while it fits.
    models::dynamodb::requests::NewTable filler;
    filler.name = "Filler";
    filler.billing_mode = models::dynamodb::table::BillingMode::PAY_PER_REQUEST;
    filler.key_schema = {hash("Artist"), range("SongTitle")};
    filler.attribute_definitions = {{"Artist", models::dynamodb::key::ScalarType::S},
                                    {"SongTitle", models::dynamodb::key::ScalarType::S}};
    streams.service->tables().create_table(stream_region, filler);
    streams.runner->run_all();
    // Binary search for the largest pad that fits. `fits` is a size known to fit (or the untried
    // 0), `refused` one that cannot: an item of 20,000 pad bytes plus its keys exceeds the bound
    // by itself. The first tries are 10,000 and then 15,000, and the loop ends when the two are
    // neighbours.
    std::size_t fits = 0;
    std::size_t refused = limits.max_bytes;
    while (refused - fits > 1) {
        const auto pad = (fits + refused) / 2;
        try {
            streams.put("Filler", padded("Fill", pad));
            fits = pad;
        } catch (const AwsError& error) {
            // Another error must end the test here; taken for a full service, it would steer the
            // search to a wrong size.
            ASSERT_EQ(error.code, "RequestLimitExceeded");
            refused = pad;
        }
    }
    // A refused put leaves the item as it was, so Filler already holds this size and the put
    // settles the state whatever the last try was.
    streams.put("Filler", padded("Fill", fits));
    // Written as a sum so that it says one more byte would not fit: the use is at least 20,000.
    ASSERT_GT(footprint.used() + 1, limits.max_bytes);

    // The delete's record keeps the image the table gives up and the keys besides: it outweighs
    // the item, and still goes through.
    streams.remove("Music", song("Acme", "One"));
    const auto page = streams.shard_records(arn, streams.describe(arn).shards.at(0).shard_id);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_EQ(page.records.back()->event_name, EventName::REMOVE);
    // The delete pushed the use above the bound by the keys in its record, so even an item without
    // padding is refused.
    EXPECT_THROW(streams.put("Music", padded("Two", 0)), AwsError);
}

// A shard stays open for four hours, so after ten hours the first two are closed and the third,
// opened at +8 h, takes the new record.
TEST(Streams, TenIdleHoursCloseTwoShards) {
    StreamService streams;
    const auto arn = streams.create("Music", StreamViewType::KEYS_ONLY);
    streams.put("Music", song_of("One", "1998"));
    streams.advance(10h);
    // The shards that fell due during the idle time appear in the log by the time this write is
    // recorded: 3 and 4 go to the two new shards, and the record draws 5.
    streams.put("Music", song_of("Two", "1998"));
    const auto shards = streams.describe(arn).shards;
    ASSERT_EQ(shards.size(), 3u);
    // Closing a shard draws no number. It ends at the last number it used, here its one record;
    // the middle shard has no record and so starts and ends at 3.
    EXPECT_EQ(shards[0].ending, 2u);
    // The id carries the time the shard fell due, 14,400,000 ms after the first, and not the time
    // of the write that came later.
    EXPECT_EQ(shards[1],
              (ShardDescription{"shardId-00000001772367330250-f0c085bd", shards[0].shard_id, 3, 3}));
    EXPECT_EQ(shards[2].parent_shard_id, shards[1].shard_id);
    EXPECT_FALSE(shards[2].ending);
    const auto open = streams.shard_records(arn, shards[2].shard_id);
    ASSERT_EQ(open.records.size(), 1u);
    EXPECT_EQ(open.records[0]->sequence_number, 5u);
    // A closed shard read to its end ends its iterators.
    const auto first = streams.shard_records(arn, shards[0].shard_id);
    EXPECT_EQ(first.records.size(), 1u);
    EXPECT_FALSE(first.next_shard_iterator);
    const auto empty = streams.shard_records(arn, shards[1].shard_id);
    EXPECT_TRUE(empty.records.empty());
    EXPECT_FALSE(empty.next_shard_iterator);

    // The children of a closed shard, and pages of shards.
    models::dynamodb::streams::DescribeStream children{arn, std::nullopt, std::nullopt,
                                                       shards[0].shard_id};
    const auto child = streams.service->streaming().describe_stream(stream_region, children);
    ASSERT_EQ(child.shards.size(), 1u);
    EXPECT_EQ(child.shards[0].shard_id, shards[1].shard_id);
    // Two shards follow the first and the limit is two, so the page is full but nothing remains
    // and no last shard is named.
    const auto page = streams.service->streaming().describe_stream(
        stream_region, {arn, 2, shards[0].shard_id, std::nullopt});
    EXPECT_EQ(page.shards.size(), 2u);
    EXPECT_FALSE(page.last_evaluated_shard_id);
    const auto short_page = streams.service->streaming().describe_stream(stream_region, {arn, 1});
    EXPECT_EQ(short_page.last_evaluated_shard_id, shards[0].shard_id);
}

// Record 2 is written at +1 s and record 3 at +1 h 1 s. The clock then stops one millisecond
// before record 2 is a day old, so that the next millisecond shows the exact moment of trimming.
TEST(Streams, RecordsAndClosedShardsAreTrimmedAfterADay) {
    StreamService streams;
    const auto arn = streams.create("Music", StreamViewType::KEYS_ONLY);
    const auto shard = streams.describe(arn).shards[0].shard_id;
    streams.advance(1s);
    streams.put("Music", song_of("One", "1998"));
    streams.advance(1h);
    streams.put("Music", song_of("Two", "1998"));
    streams.advance(23h - 1ms);
    // Taken while record 2 is still held, the iterator keeps pointing at it. It does not slide
    // forward to the new oldest record, which is why reading it later is refused.
    const auto at_first = streams.iterator(arn, shard, ShardIteratorType::TRIM_HORIZON);

    // 24 hours after the first record: it is gone, the second is not.
    streams.advance(1ms);
    const auto left = streams.shard_records(arn, shard);
    ASSERT_EQ(left.records.size(), 1u);
    EXPECT_EQ(left.records[0]->sequence_number, 3u);
    const Refusal trimmed{"TrimmedDataAccessException",
                          "The data you are trying to access has been trimmed.", 400};
    EXPECT_EQ(refusal_of([&] { streams.records(at_first); }), trimmed);
    EXPECT_EQ(refusal_of([&] {
                  streams.iterator(arn, shard, ShardIteratorType::AT_SEQUENCE_NUMBER, 2);
              }),
              trimmed);
    // Number 2 is trimmed, but reading after it starts at 3, which is still held, so a reader that
    // had finished record 2 can resume.
    EXPECT_EQ(streams.records(streams.iterator(arn, shard, ShardIteratorType::AFTER_SEQUENCE_NUMBER,
                                               2))
                  .records.size(),
              1u);

    // A shard closed (at +4 h) for 24 hours is removed.
    streams.advance(4h);
    // The clock is at +28 h 1 s. The shard now listed first still names the removed one as its
    // parent, so a parent id may lead to no shard.
    EXPECT_EQ(streams.describe(arn).shards[0].parent_shard_id, shard);
    EXPECT_EQ(refusal_of([&] { streams.shard_records(arn, shard); }),
              (Refusal{"ResourceNotFoundException",
                       "Requested resource not found: Shard does not exist", 400}));
}

// Deleting the table disables its stream at the same clock time, so 23 hours later it can be read
// and listed, and at exactly 24 hours it is gone from both.
TEST(Streams, ADisabledStreamStaysReadableForADay) {
    StreamService streams;
    const auto arn = streams.create("Music", StreamViewType::NEW_IMAGE);
    streams.put("Music", song_of("One", "1998"));
    streams.service->tables().delete_table(stream_region,
                                           models::dynamodb::TableRef::parse("Music"));
    // The stream is DISABLING as soon as the call returns; the background runner then makes it
    // DISABLED.
    EXPECT_EQ(streams.describe(arn).status, StreamStatus::DISABLING);
    streams.runner->run_all();
    const auto disabled = streams.describe(arn);
    EXPECT_EQ(disabled.status, StreamStatus::DISABLED);
    EXPECT_EQ(disabled.shards[0].ending, 2u);

    streams.advance(23h);
    EXPECT_EQ(streams.shard_records(arn, disabled.shards[0].shard_id).records.size(), 1u);
    EXPECT_EQ(streams.service->streaming().list_streams(stream_region, {}).streams.size(), 1u);
    streams.advance(1h);
    EXPECT_EQ(refusal_of([&] { streams.describe(arn); }), stream_gone(arn));
    EXPECT_TRUE(streams.service->streaming().list_streams(stream_region, {}).streams.empty());
}

// Music is created before Albums but listed after it, which shows that the order comes from the
// ARN and not from the time of creation.
TEST(Streams, ListsTheRegionsStreamsInArnOrder) {
    StreamService streams;
    const auto music = streams.create("Music", StreamViewType::KEYS_ONLY);
    const auto albums = streams.create("Albums", StreamViewType::KEYS_ONLY);
    const auto other = streams.create("Other", StreamViewType::KEYS_ONLY);
    const auto arns = [](const models::dynamodb::streams::StreamPage& page) {
        std::vector<std::string> out;
        for (const auto& summary : page.streams) out.push_back(summary.stream_arn);
        return out;
    };
    const auto& service = *streams.service;
    EXPECT_EQ(arns(service.streaming().list_streams(stream_region, {})),
              (std::vector<std::string>{albums, music, other}));
    const auto first = service.streaming().list_streams(stream_region, {1});
    EXPECT_EQ(arns(first), std::vector<std::string>{albums});
    EXPECT_EQ(first.last_evaluated_stream_arn, albums);
    const auto rest =
        service.streaming().list_streams(stream_region, {std::nullopt, std::nullopt, albums});
    EXPECT_EQ(arns(rest), (std::vector<std::string>{music, other}));
    EXPECT_FALSE(rest.last_evaluated_stream_arn);
    EXPECT_EQ(arns(service.streaming().list_streams(stream_region, {std::nullopt, "Music"})),
              std::vector<std::string>{music});
    // One stream matches and the limit is one. A full page names a last ARN only if a further
    // match exists, so a caller is not sent for an empty page.
    EXPECT_EQ(
        service.streaming().list_streams(stream_region, {1, "Music"}).last_evaluated_stream_arn,
        std::nullopt);
    EXPECT_TRUE(service.streaming().list_streams(Region("eu-west-1"), {}).streams.empty());
    EXPECT_EQ(refusal_of([&] {
                  service.streaming().describe_stream(
                      Region("eu-west-1"), models::dynamodb::streams::DescribeStream{music});
              }),
              stream_gone(music));
}

TEST(Streams, IteratorsLiveFifteenMinutes) {
    StreamService streams;
    const auto arn = streams.create("Music", StreamViewType::KEYS_ONLY);
    const auto shard = streams.describe(arn).shards[0].shard_id;
    // Taken before the put, LATEST fixes the position at that moment, so the record written
    // afterwards is the first one it returns.
    const auto latest = streams.iterator(arn, shard, ShardIteratorType::LATEST);
    streams.put("Music", song_of("One", "1998"));
    // At 899,999 ms the iterator still works; one more millisecond makes it exactly 900 s old,
    // which already counts as expired.
    streams.advance(899'999ms);
    const auto page = streams.records(latest);
    ASSERT_EQ(page.records.size(), 1u);
    // The next iterator is fresh; the first one now is 900 s old.
    streams.advance(1ms);
    const Refusal expired{"ExpiredIteratorException",
                          "The provided iterator exceeds the maximum age allowed.", 400};
    EXPECT_EQ(refusal_of([&] { streams.records(latest); }), expired);
    // This iterator was issued by the read one millisecond ago, so its own age counts and not that
    // of the one it came from.
    const auto next = streams.records(*page.next_shard_iterator);
    EXPECT_TRUE(next.records.empty());
    EXPECT_TRUE(next.next_shard_iterator);
}

TEST(Streams, GetRecordsRefusesMoreThanAThousandBeforeLookingAtTheIterator) {
    StreamService streams;
    const auto arn = streams.create("Music", StreamViewType::KEYS_ONLY);
    const auto token = streams.iterator(arn, streams.describe(arn).shards[0].shard_id,
                                        ShardIteratorType::TRIM_HORIZON);
    const Refusal too_many{"LimitExceededException", "Too many operations for a given subscriber.",
                           400};
    // The token is invalid as well, so the error that comes back shows which check runs first.
    // With 1000, the largest count allowed, the same token gets as far as the iterator check.
    EXPECT_EQ(refusal_of([&] { streams.records("abc", 1001); }), too_many);
    EXPECT_EQ(refusal_of([&] { streams.records("abc", 1000); }),
              (Refusal{"ValidationException", "Invalid ShardIterator", 400}));
    EXPECT_TRUE(streams.records(token, 1000).records.empty());
}

// The shard starts at 1, the number its opening drew, and holds records 2 and 3. Number 1 is thus
// a valid position although no record has it, and reading at or after it gives both records.
TEST(Streams, SequenceNumbersAtTheEdgesOfAShard) {
    StreamService streams;
    const auto arn = streams.create("Music", StreamViewType::KEYS_ONLY);
    const auto shard = streams.describe(arn).shards[0].shard_id;
    streams.put("Music", song_of("One", "1998"));
    streams.put("Music", song_of("Two", "1998"));
    // The number is 128 bits wide so that a position beyond the 64-bit range of record numbers can
    // be asked for.
    const auto read_from = [&](ShardIteratorType type, unsigned __int128 number) {
        std::vector<std::uint64_t> out;
        for (const auto& record : streams.records(streams.iterator(arn, shard, type, number)).records) {
            out.push_back(record->sequence_number);
        }
        return out;
    };
    const auto outside = [&](const std::string& digits) {
        return Refusal{"ValidationException",
                       "Invalid SequenceNumber " + digits + " for shard " + shard, 400};
    };
    EXPECT_EQ(read_from(ShardIteratorType::AT_SEQUENCE_NUMBER, 1), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(read_from(ShardIteratorType::AT_SEQUENCE_NUMBER, 3), std::vector<std::uint64_t>{3});
    EXPECT_EQ(read_from(ShardIteratorType::AFTER_SEQUENCE_NUMBER, 1), (std::vector<std::uint64_t>{2, 3}));
    // An open shard has no upper edge.
    EXPECT_TRUE(read_from(ShardIteratorType::AT_SEQUENCE_NUMBER, ~static_cast<unsigned __int128>(0))
                    .empty());
    // Zero lies below the shard's first number, so it is refused while the iterator is being made,
    // before any read.
    EXPECT_EQ(refusal_of([&] {
                  streams.iterator(arn, shard, ShardIteratorType::AT_SEQUENCE_NUMBER, 0);
              }),
              outside("000000000000000000000"));

    // The runner is not run here, yet the shard now has an upper edge at 3: it closes with the
    // call itself. Reading after 3 is still valid and empty, while 4, which an open shard would
    // accept, is refused.
    streams.service->tables().delete_table(stream_region,
                                           models::dynamodb::TableRef::parse("Music"));
    EXPECT_EQ(read_from(ShardIteratorType::AT_SEQUENCE_NUMBER, 3), std::vector<std::uint64_t>{3});
    EXPECT_TRUE(read_from(ShardIteratorType::AFTER_SEQUENCE_NUMBER, 3).empty());
    EXPECT_EQ(refusal_of([&] {
                  streams.iterator(arn, shard, ShardIteratorType::AFTER_SEQUENCE_NUMBER, 4);
              }),
              outside("000000000000000000004"));
}

}  // namespace
}  // namespace quoravin::services::dynamodb::streams
