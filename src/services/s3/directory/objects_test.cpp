#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "routes/s3/directory.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/directory/append_permit.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/directory/renames.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3 {
namespace {

const std::string kBucket = "abc--use1-az4--x-s3";

struct Fixture {
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
    std::unique_ptr<S3> s3;

    Fixture() {
        auto opened = testing::memory_s3(clock);
        s3 = S3::with_limits(std::move(opened), {});
        s3->directory().set_directory_config({{"use1-az4", "us-east-1"}});
        s3->directory().create_directory_bucket(kBucket, "us-east-1", "use1-az4");
    }

    ObjectPtr append(const std::string& key, std::string body, std::uint64_t offset,
                     Headers headers = {}) {
        return s3->directory().append_directory_object(headers, body, kBucket, key, offset, {});
    }

    void rename(const std::string& destination, const std::string& source,
                Headers headers = {}, directory::RenameConditions conditions = {}) {
        AwsRequest request;
        request.method = "PUT";
        request.headers = std::move(headers);
        auto rename = routes::s3::directory::rename_request(request);
        rename.conditions = std::move(conditions);
        s3->directory().rename_directory_object(rename, kBucket, destination, source);
    }
};

TEST(DirectoryAppend, PartsCountFromTheObjectBefore) {
    models::s3::Object plain;
    plain.etag = "\"900150983cd24fb0d6963f7d28e17f72\"";
    models::s3::Object completed;
    completed.etag = "\"8a2ee1bc1c7f2e5fd4cb5ac4dc1b2e12-3\"";
    models::s3::Object appended = completed;
    appended.headers[std::string(directory::kAppendParts)] = "7";
    models::s3::Object garbled = completed;
    garbled.headers[std::string(directory::kAppendParts)] = "seven";
    EXPECT_EQ(directory::append_parts(nullptr), 0U);
    EXPECT_EQ(directory::append_parts(&plain), 1U);
    EXPECT_EQ(directory::append_parts(&completed), 3U);
    EXPECT_EQ(directory::append_parts(&appended), 7U);
    EXPECT_EQ(directory::append_parts(&garbled), 3U);

    Fixture f;
    EXPECT_EQ(f.append("new", "abc", 0)->headers.at("x-quoravin-append-parts"), "1");
    const auto grown = f.append("new", "defgh", 3);
    EXPECT_EQ(grown->size, 8U);
    EXPECT_EQ(grown->etag, "\"e8dc4081b13434b45189a720b77b6818\"");  // MD5 of "abcdefgh"
    EXPECT_EQ(grown->headers.at("x-quoravin-append-parts"), "2");
    EXPECT_EQ(grown->headers.at("x-amz-storage-class"), "EXPRESS_ONEZONE");

    // An object completed from three parts counts on from 3.
    f.s3->objects().put_object(kBucket, "multi", "xyz", {{"x-amz-checksum-sha256", "old"}}, {});
    f.s3->state().update(kBucket, [](Bucket& working) {
        auto record = **working.objects.find("multi");
        record.etag = "\"8a2ee1bc1c7f2e5fd4cb5ac4dc1b2e12-3\"";
        working.objects.insert_or_assign("multi", models::s3::seal(std::move(record)));
    });
    const auto after = f.append("multi", "!", 3, {{"x-amz-checksum-crc32", "ignored"}});
    EXPECT_EQ(after->headers.at("x-quoravin-append-parts"), "4");
    EXPECT_FALSE(after->headers.contains("x-amz-checksum-sha256"));
    EXPECT_EQ(after->headers.at("x-amz-checksum-crc32"), checksum::compute("xyz!").crc32);
}

TEST(DirectoryAppend, RefusalsLeaveTheObjectAsItWas) {
    Fixture f;
    f.append("log", "12345678", 0);
    const struct {
        const char* name;
        std::string body;
        std::uint64_t offset;
        Headers headers;
        std::string outcome;
    } cases[] = {
        {"offset 0 on a non-empty object", "x", 0, {},
         "InvalidWriteOffset 400 WriteOffsetBytes must equal current object size"},
        {"offset short of the end", "x", 7, {},
         "InvalidWriteOffset 400 WriteOffsetBytes must equal current object size"},
        {"SHA-256", "x", 8, {{"x-amz-checksum-sha256", "a"}},
         "NotImplemented 501 Directory append supports CRC32 and CRC64NVME"},
        {"MD5", "x", 8, {{"content-md5", "a"}},
         "InvalidRequest 400 Directory append does not support MD5 or tags"},
        {"If-None-Match *", "x", 8, {{"if-none-match", "*"}},
         "PreconditionFailed 412 At least one precondition failed"},
        {"past 32 MiB", std::string(33'554'432 - 7, 'x'), 8, {},
         "NotImplemented 501 Local append is bounded to 32 MiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::outcome([&] { f.append("log", c.body, c.offset, c.headers); }),
                  c.outcome)
            << c.name;
    }
    const auto kept = *f.s3->bucket(kBucket)->objects.find("log");
    EXPECT_EQ(kept->size, 8U);
    // Exactly 32 MiB is accepted.
    EXPECT_EQ(f.append("log", std::string(33'554'432 - 8, 'y'), 8)->size, 33'554'432U);
}

TEST(DirectoryAppend, AFifthConcurrentAppendIsRefusedAtOnce) {
    std::vector<directory::AppendPermit> held;
    for (int i = 0; i < 4; ++i) held.push_back(directory::AppendPermit::acquire());
    EXPECT_EQ(testing::outcome([] { directory::AppendPermit::acquire(); }),
              "SlowDown 503 Append concurrency quota exceeded");
    held.pop_back();
    EXPECT_EQ(testing::outcome([] { directory::AppendPermit::acquire(); }), "passed");
    held.clear();
    EXPECT_EQ(directory::APPENDS.load(), 0U);
}

TEST(DirectoryRename, ConditionsOnDatesAndETags) {
    models::s3::Object object;
    object.etag = "\"e1\"";
    object.modified = models::date_time::Instant(std::chrono::seconds(1'000)) +
                      std::chrono::milliseconds(500);
    using D = directory::DateHeader;
    const D at = std::optional<std::int64_t>(1'000);
    const D before = std::optional<std::int64_t>(999);
    const D unreadable = std::optional<std::int64_t>();
    const std::string failed = "PreconditionFailed 412 At least one precondition failed";
    const std::string date = "PreconditionFailed 412 Rename date condition failed";
    const std::string bad = "InvalidArgument 400 Invalid conditional date";
    const struct {
        const char* name;
        bool exists;
        directory::ObjectConditions given;
        std::string outcome;
    } cases[] = {
        {"if-match its ETag", true, {"\"e1\"", {}, {}, {}}, "passed"},
        {"if-match *", true, {"*", {}, {}, {}}, "passed"},
        {"if-match another", true, {"\"e2\"", {}, {}, {}}, failed},
        {"if-match without object", false, {"*", {}, {}, {}}, failed},
        {"if-none-match * with object", true, {{}, "*", {}, {}}, failed},
        {"if-none-match * without object", false, {{}, "*", {}, {}}, "passed"},
        {"unmodified since its second", true, {{}, {}, {}, at}, "passed"},
        {"unmodified since a second before", true, {{}, {}, {}, before}, date},
        {"modified since its second", true, {{}, {}, at, {}}, date},
        {"modified since a second before", true, {{}, {}, before, {}}, "passed"},
        {"unreadable date", true, {{}, {}, {}, unreadable}, bad},
        {"a date without object", false, {{}, {}, {}, at}, date},
        {"an unreadable date without object", false, {{}, {}, unreadable, {}}, bad},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::outcome([&] {
                      directory::conditions(c.exists ? &object : nullptr, c.given);
                  }),
                  c.outcome)
            << c.name;
    }
}

TEST(DirectoryRename, ReceiptsReplayForADayAndGiveWayWhenFull) {
    Fixture f;
    f.s3->objects().put_object(kBucket, "a", "alpha", {}, {});
    f.rename("b", "a", {{"x-amz-client-token", "t"}});
    const auto moved = *f.s3->bucket(kBucket)->objects.find("b");
    EXPECT_EQ(moved->size, 5U);
    EXPECT_EQ(f.s3->bucket(kBucket)->objects.find("a"), nullptr);
    // A replay within the day succeeds unchanged, even with the source gone.
    f.clock->advance(std::chrono::seconds(86'399));
    EXPECT_EQ(testing::outcome([&] { f.rename("b", "a", {{"x-amz-client-token", "t"}}); }),
              "passed");
    EXPECT_EQ(testing::outcome([&] { f.rename("c", "a", {{"x-amz-client-token", "t"}}); }),
              "IdempotencyParameterMismatch 400 Client token reused with different rename "
              "parameters");
    // A day after the rename the token is new again.
    f.clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(testing::outcome([&] { f.rename("b", "a", {{"x-amz-client-token", "t"}}); }),
              "NoSuchKey 404 The specified key does not exist");

    // With 1,000 live receipts, the one that expires first gives way to a new token.
    directory::RenameReceipts full;
    const auto now = std::chrono::floor<std::chrono::seconds>(f.clock->now())
                         .time_since_epoch()
                         .count();
    for (int i = 0; i < 1000; ++i) {
        full.emplace("k" + std::to_string(i),
                     directory::RenameReceipt{
                         .fingerprint = "s",
                         .created = directory::kReceiptLifetime.created_of(now + 100 + i)});
    }
    f.s3->state().update(kBucket, [&](Bucket& working) {
        working.settings.insert_or_assign(std::string(directory::kRenames),
                                          directory::encode_receipts(full));
    });
    f.rename("c", "b", {{"x-amz-client-token", "new"}});
    const auto kept = directory::decode_receipts(
        f.s3->bucket(kBucket)->settings.at(std::string(directory::kRenames)));
    EXPECT_EQ(kept.size(), 1000U);
    EXPECT_FALSE(kept.contains("k0"));
    EXPECT_TRUE(kept.contains("new"));
    EXPECT_EQ(directory::kReceiptLifetime.expiry(kept.at("new").created), now + 86'400);

    EXPECT_EQ(testing::outcome([&] { f.rename("d", "c", {{"x-amz-client-token", std::string(65, 'x')}}); }),
              "InvalidArgument 400 Invalid rename client token");
    EXPECT_EQ(testing::outcome([] { directory::decode_receipts(R"({"t":{"signature":1}})"); }),
              "InternalFailure 500 Corrupt rename receipts");
}

}  // namespace
}  // namespace quoravin::services::s3
