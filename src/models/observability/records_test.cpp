/*
 * Checks the JSON forms of audit events, resource events and delivery receipts, down to exact text
 * where the text matters. Two writers of an audit event are held together: to_json_value builds a
 * document, stored_text writes text directly, and a table of shaped events requires both to give
 * the same bytes. A literal then pins one event's text, which would catch a change that both
 * writers made alike. typical_call supplies the common successful request to both tests. Receipts
 * follow other rules: a fixed member order, and null for an optional that is not set.
 */
#include "models/observability/records.hpp"

#include <gtest/gtest.h>

#include "models/observability/delivery_receipt.hpp"

namespace quoravin::models::observability {
namespace {

TEST(AuditEvent, StoredFormLeavesOutAbsentMembersAndSortsNames) {
    AuditEvent event;
    event.event_id = "e";
    event.event_source = "sqs.amazonaws.com";
    event.resources.push_back({"sqs:QueueUrl", "http://q"});
    auto j = to_json_value(event);
    EXPECT_FALSE(j.contains("eventName"));
    EXPECT_FALSE(j.contains("errorCode"));
    EXPECT_FALSE(j.contains("sourceIPAddress"));
    EXPECT_EQ(j["eventVersion"], "1.09");
    // The struct declares the type first, yet ResourceName comes first here because the document
    // sorts its members.
    EXPECT_EQ(j["resources"].dump(), R"([{"ResourceName":"http://q","ResourceType":"sqs:QueueUrl"}])");
    event.event_name = "SendMessage";
    event.error_code = "AccessDenied";
    j = to_json_value(event);
    EXPECT_EQ(j["eventName"], "SendMessage");
    // Position 0 means that the text begins with awsRegion, the smallest name; it sorts before
    // errorCode and the event names.
    EXPECT_EQ(j.dump().find(R"({"awsRegion")"), 0u);
}

// A successful GetCallerIdentity as the capture fills it in.
void typical_call(AuditEvent& e) {
    // Identity, error code, user agent and resources keep their defaults, so a test that uses this
    // sets those it needs afterwards.
    e.event_id = "e-1";
    e.event_time = "2026-12-17T06:00:00Z";
    e.event_source = "sts.amazonaws.com";
    e.event_name = "GetCallerIdentity";
    e.aws_region = "us-east-1";
    e.recipient_account_id = "000000000000";
    e.request_id = "r-1";
    e.read_only = true;
    e.management_event = true;
    e.event_category = "Management";
    e.event_type = "AwsApiCall";
    e.source_ip_address = "127.0.0.1";
    e.extension.http_status = 200;
    e.extension.duration_ms = 3;
    e.extension.outcome = "success";
    e.extension.signing_region = "us-east-1";
}

// The stored text written directly must be the compact dump of the document, byte for byte:
// the journal, its frames and every reader of history compare and parse exactly that text.
TEST(AuditEvent, StoredTextIsTheDocumentsCompactDump) {
    // The shape is a plain function pointer, so a case's lambda cannot capture anything; it may
    // change only the event it is given.
    struct Case {
        const char* name;
        void (*shape)(AuditEvent&);
    };
    const Case cases[] = {
        {"defaults", [](AuditEvent&) {}},
        {"a typical call",
         [](AuditEvent& e) {
             typical_call(e);
             e.user_identity.type = "IAMUser";
             e.user_identity.arn = "arn:aws:iam::000000000000:user/a";
             e.extension.user_agent = "aws-cli/2 \"quoted\"";
         }},
        {"an error with resources",
         [](AuditEvent& e) {
             e.event_name = "DeleteQueue";
             e.error_code = "AWS.SimpleQueueService.NonExistentQueue";
             e.resources = {{"sqs:QueueUrl", "http://q/1"}, {"sqs:QueueName", "q \"one\""}};
         }},
        {"unicode",
         [](AuditEvent& e) {
             // Sequences of two, three and four bytes are well formed and must come through
             // unchanged.
             e.request_id = "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80";
             // A name outside ASCII takes part in the ordering too: its first byte 0xe2 is greater
             // than the U of UserName, so it comes second.
             e.request_parameters = {{"UserName", "\xc3\xa9l\xc3\xa8ve"}, {"\xe2\x82\xac", "\xf0\x9f\x98\x80"}};
         }},
        {"escapes and control characters",
         [](AuditEvent& e) {
             // The pieces are built with explicit lengths because a NUL byte would otherwise end
             // the string, and the text after it would go untested.
             e.event_id = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f", 15) + std::string(1, '\0') + "end";
             // JSON does not require a slash or the separators U+2028 and U+2029 to be escaped, so
             // both writers must make the same choice for them.
             e.source_ip_address = "</script>\u2028\u2029";
             e.request_parameters = {{"Body", "line\nnext\ttab \"quoted\" \\"}};
         }},
        {"ill-formed UTF-8 replaced",
         [](AuditEvent& e) {
             // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
             e.event_name = "bad \xff\xfe end";
             // These are the first two bytes of a three-byte sequence, cut off by the end of the
             // string.
             e.request_id = "cut \xe2\x82";
             // Each sequence has a plausible lead byte but a forbidden value: the surrogate
             // U+D800, a slash spelled in two bytes, and U+110000, one past the last code point.
             e.aws_region = "\xed\xa0\x80 surrogate \xc0\xaf overlong \xf4\x90\x80\x80 high";
             // A continuation byte with no lead byte before it; the next line has the reverse, a
             // lead byte with nothing after it.
             e.resources = {{"s3:Key", "k\x80"}};
             e.request_parameters = {{"Key", "k\xc3"}};
         }},
        {"nested request parameters",
         [](AuditEvent& e) {
             // The members n and m are the largest unsigned and the smallest signed 64-bit
             // integers. They must stay integers, since a double would lose digits of n.
             e.request_parameters = nlohmann::json::parse(
                 R"({"b":[1,-2,3.5,1e300,true,false,null,{"z":{"y":[[],{}]}}],"a":{"k":"v"},)"
                 R"("n":18446744073709551615,"m":-9223372036854775808,"f":0.1})");
             e.extension.authorization = {{"decision", "Deny"}, {"targets", {{{"a", 1}}}}};
             e.extension.workload = {{"name", "w"}};
             e.extension.batch_outcomes = {{"failed", 1}, {"succeeded", 2}};
         }},
        {"members of other types",
         [](AuditEvent& e) {
             e.request_parameters = nullptr;
             // Assigning nullptr makes the optional hold a JSON null, which differs from an empty
             // optional; only the empty one counts as absent.
             e.extension.workload = nullptr;
             e.extension.authorization = "plain";
         }},
        {"a role session's attributes merged over the caller",
         [](AuditEvent& e) {
             e.user_identity.type = "AssumedRole";
             e.user_identity.arn = "arn:aws:sts::000000000000:assumed-role/r/s";
             e.user_identity.account_id = "000000000000";
             e.user_identity.access_key_id = "ASIA1";
             // An empty name is still a set optional, so it is not treated as absent.
             e.user_identity.user_name = "";
             // The type is also a member of the caller, so the merge must yield it once, and
             // principalId has to be sorted in between arn and type.
             e.user_identity.session = {{"sessionContext", {{"attributes", {{"mfaAuthenticated", "false"}}}}},
                                        {"principalId", "AROA1:s"},
                                        {"type", "AssumedRole"}};
         }},
        {"lineage, negative and large numbers, escapes in the extension",
         [](AuditEvent& e) {
             // Strings inside the lineage array need the same escaping and replacement as ordinary
             // members.
             e.extension.lineage = {"evt-1", "q\"\n\xff"};
             e.extension.duration_ms = -3;
             e.extension.http_status = 599;
             e.extension.outcome = "fail\ture";
             e.user_identity.type = "Anonymous";
         }},
    };
    for (const auto& c : cases) {
        AuditEvent event;
        c.shape(event);
        // The arguments ask for no indentation and leave characters outside ASCII unescaped. The
        // replace handler is needed because the default one throws on ill-formed UTF-8, which some
        // cases contain on purpose.
        const auto expected = to_json_value(event).dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(stored_text(event), expected) << c.name;
    }
}

// The stored text of a verified call, byte for byte as the journal has always written it.
TEST(AuditEvent, StoredTextOfAVerifiedCall) {
    AuditEvent e;
    typical_call(e);
    // The values are positional: type, access key, account, ARN, user name, session. The null
    // session adds nothing, and the empty user name still appears in the text below.
    e.user_identity = {"Root", "AKIA0", "000000000000", "arn:aws:iam::000000000000:root", "", nullptr};
    e.extension.user_agent = "Boto3/1.26";
    EXPECT_EQ(stored_text(e),
              R"({"awsRegion":"us-east-1","eventCategory":"Management","eventID":"e-1",)"
              R"("eventName":"GetCallerIdentity","eventSource":"sts.amazonaws.com",)"
              R"("eventTime":"2026-12-17T06:00:00Z","eventType":"AwsApiCall","eventVersion":"1.09",)"
              R"("managementEvent":true,"quoravin":{"durationMs":3,"httpStatus":200,"lineage":[],)"
              R"("omitted":["rawRequest","rawResponse","credentials","tags"],"outcome":"success",)"
              R"("schemaVersion":1,"signingRegion":"us-east-1","userAgent":"Boto3/1.26"},)"
              R"("readOnly":true,"recipientAccountId":"000000000000","requestID":"r-1",)"
              R"("requestParameters":{},"resources":[],"sourceIPAddress":"127.0.0.1",)"
              R"("userIdentity":{"accessKeyId":"AKIA0","accountId":"000000000000",)"
              R"("arn":"arn:aws:iam::000000000000:root","type":"Root","userName":""}})");
}

TEST(ResourceEvent, ExtensionOnlyWhenSet) {
    ResourceEvent event;
    EXPECT_FALSE(to_json_value(event).contains("quoravin"));
    // An object that holds only an empty array is not null, so the member is written; a
    // default-constructed extension is null.
    event.extension = nlohmann::json{{"lineage", nlohmann::json::array()}};
    EXPECT_TRUE(to_json_value(event).contains("quoravin"));
    EXPECT_TRUE(to_json_value(event).contains("detail-type"));
}

TEST(DeliveryReceipt, JsonRoundTripAndRequiredMembers) {
    // The -5 shows that a negative time survives, and the empty last field is written as null
    // rather than left out.
    DeliveryReceipt receipt{"cloudwatch", 3, -5, false, true, "Boom", std::nullopt};
    EXPECT_EQ(receipt.to_json_text(),
              R"({"destination":"cloudwatch","attempts":3,"next_attempt_ms":-5,"delivered":false,)"
              R"("dead_letter":true,"last_error":"Boom","redriven_at_ms":null})");
    // Parsing sorts the members by name, so this round trip also shows that from_json does not
    // depend on their written order.
    EXPECT_EQ(DeliveryReceipt::from_json(nlohmann::json::parse(receipt.to_json_text())), receipt);
    // Unknown members are ignored, and last_error and redriven_at_ms may be missing altogether.
    auto reordered = nlohmann::json::parse(
        R"({"dead_letter":false,"delivered":true,"next_attempt_ms":0,"attempts":0,)"
        R"("destination":"eventbridge","extra":1})");
    EXPECT_EQ(DeliveryReceipt::from_json(reordered).destination, "eventbridge");
    // Each required member is removed from an otherwise complete receipt, so the error can name
    // only that one.
    for (const char* missing : {"destination", "attempts", "next_attempt_ms", "delivered", "dead_letter"}) {
        auto j = nlohmann::json::parse(receipt.to_json_text());
        j.erase(missing);
        try {
            DeliveryReceipt::from_json(j);
            // Reached only when from_json accepted the incomplete receipt.
            ADD_FAILURE() << missing;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), std::string("missing field `") + missing + "`");
        }
    }
}

}  // namespace
}  // namespace quoravin::models::observability
