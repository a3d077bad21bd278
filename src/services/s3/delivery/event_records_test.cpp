/*
 * Pins the JSON announced for an object change, in the S3 notification form and in the EventBridge
 * form, by comparing whole dumped strings for one full set of facts. A second test drops the
 * optional facts and checks single fields. A third covers key encoding, sequencers and times, all
 * built on one fixed noon instant.
 */
#include "services/s3/delivery/event_records.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quoravin::services::s3::delivery {
namespace {

using namespace std::chrono_literals;

// 2026-12-15T12:00:00Z
const models::date_time::Instant event_noon = models::date_time::Instant(std::chrono::seconds(1797336000));

models::s3::Object event_version(std::optional<std::string> id) {
    models::s3::Object object;
    // The stored etag carries its double quotes; the record is expected to show the 32 hex digits
    // without them.
    object.etag = "\"9a0364b9e99bb480dd25e1f0284c8555\"";
    object.size = 7;
    object.modified = event_noon + 5ms;
    object.version_id = std::move(id);
    return object;
}

TEST(EventRecords, PayloadsAreWrittenInByteOrderExactly) {
    const auto record = event_version("v1");
    const std::optional<std::string> principal = "arn:aws:iam::000000000000:user/u";
    // The key holds a space, a slash and a plus because the two forms write it differently: the S3
    // record has a+b/c%2Bd.txt, the EventBridge event the raw key.
    const ChangeFacts facts{"ObjectCreated:Put", record, "bkt", "eu-west-1", principal, "rid",
                            "00000000000000000000000000000001", "a b/c+d.txt"};
    EXPECT_EQ(
        notification_message(event_record(facts), "cfg").dump(),
        R"({"Records":[{"awsRegion":"eu-west-1","eventName":"ObjectCreated:Put",)"
        R"("eventSource":"aws:s3","eventTime":"2026-12-15T12:00:00.005+00:00",)"
        R"("eventVersion":"2.1","requestParameters":{},)"
        R"("responseElements":{"x-amz-request-id":"rid"},)"
        R"("s3":{"bucket":{"arn":"arn:aws:s3:::bkt","name":"bkt",)"
        R"("ownerIdentity":{"principalId":"quoravin"}},"configurationId":"cfg",)"
        R"("object":{"eTag":"9a0364b9e99bb480dd25e1f0284c8555","key":"a+b/c%2Bd.txt",)"
        R"("sequencer":"00000000000000000000000000000001","size":7,"versionId":"v1"},)"
        R"("s3SchemaVersion":"1.0"},)"
        R"("userIdentity":{"principalId":"arn:aws:iam::000000000000:user/u"}}]})");
    EXPECT_EQ(eventbridge_event(facts).dump(),
              R"({"account":"000000000000","detail":{"bucket":{"name":"bkt"},)"
              R"("object":{"key":"a b/c+d.txt","sequencer":"00000000000000000000000000000001",)"
              R"("version-id":"v1"}},"detail-type":"Object Created","id":"rid",)"
              R"("region":"eu-west-1","resources":["arn:aws:s3:::bkt"],"source":"aws.s3",)"
              R"("time":"2026-12-15T12:00:00.005+00:00","version":"0"})");
}

TEST(EventRecords, DefaultsForMissingFacts) {
    auto record = event_version(std::nullopt);
    record.etag = "plain";
    record.modified = event_noon;
    const std::optional<std::string> none;
    const ChangeFacts facts{"ObjectRemoved:DeleteMarkerCreated", record, "b", "us-east-1", none,
                            "rid", "0", "k"};
    const auto plain = event_record(facts);
    EXPECT_EQ(plain["userIdentity"]["principalId"], "oak-lane");
    EXPECT_EQ(plain["eventTime"], "2026-12-15T12:00:00+00:00");
    EXPECT_EQ(plain["s3"]["object"]["eTag"], "plain");
    // An unset version id is still written, as null, whereas configurationId is left out
    // altogether until notification_message supplies one.
    EXPECT_TRUE(plain["s3"]["object"]["versionId"].is_null());
    EXPECT_FALSE(plain["s3"].contains("configurationId"));
    const auto event = eventbridge_event(facts);
    EXPECT_EQ(event["detail-type"], "Object Deleted");
    EXPECT_TRUE(event["detail"]["object"]["version-id"].is_null());
}

TEST(EventRecords, KeysAndSequencers) {
    // The last letter is two bytes in UTF-8, C3 A9, and each byte is escaped by itself.
    EXPECT_EQ(form_encode("AZaz09*-._ ~/é"), "AZaz09*-._+%7E%2F%C3%A9");
    EXPECT_EQ(form_encode("dir one/sub/my+file 1.txt", "/"), "dir+one/sub/my%2Bfile+1.txt");
    EXPECT_EQ(sequencer_text(1), "00000000000000000000000000000001");
    // Padding to 32 uppercase digits keeps the texts equally long, so comparing them as strings
    // orders them as numbers.
    EXPECT_EQ(sequencer_text(0xABCDEF), "00000000000000000000000000ABCDEF");
    // One microsecond needs six fraction digits, against three for the 5 ms above and none for a
    // whole second.
    EXPECT_EQ(event_time(event_noon + 1us), "2026-12-15T12:00:00.000001+00:00");
}

}  // namespace
}  // namespace quoravin::services::s3::delivery
