/*
 * Pins the stored JSON text of intents, targets, sequence rows and row ids. Writers are compared
 * with literal text, and readers are given tables of accepted and refused forms. Refused records
 * must raise UnreadableRecord, so another kind of exception fails the test instead of counting as
 * a refusal.
 */
#include "models/s3/intent.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quoravin::models::s3 {
namespace {

const std::string sqs_target = R"({"Notification":{"kind":"sqs","arn":"arn:aws:sqs:r:1:q"}})";

// The intent text with `members` in place of the default members after "key".
std::string intent_text(const std::string& tail) {
    // The comma before the tail and the closing brace are added here, so a tail must begin with a
    // member and end without a comma.
    return R"({"id":"i-0","region":"us-east-1","key":"k",)" + tail + "}";
}

TEST(IntentRecord, WritesEveryMemberInOrderAndReadsItBack) {
    Intent intent;
    intent.id = "r-3";
    intent.region = "us-east-1";
    intent.key = "a b";
    // The members are given as z, a and y, b. The JSON library keeps an object's members sorted by
    // key, so the expected text has a before z and b before y.
    intent.event = {{"z", 1}, {"a", {{"y", nullptr}, {"b", "é"}}}};
    intent.target = target::Replication{"dest", "arn:aws:iam::1:role/r", "ap", std::nullopt};
    // The largest values show that neither counter is narrowed: 18446744073709551615 would not
    // survive a pass through a double, which is exact only up to 2^53.
    intent.attempts = std::numeric_limits<std::uint32_t>::max();
    intent.next_attempt = std::numeric_limits<std::uint64_t>::max();
    intent.error = "AccessDenied";
    Object object;
    object.blob = "b";
    object.etag = "\"e\"";
    intent.object = object;
    const std::string text = encode(intent);
    // The object's part comes from its own encoder, so this expectation fixes where the object
    // stands in the intent and not how the object is written.
    EXPECT_EQ(text,
              R"({"id":"r-3","region":"us-east-1","key":"a b","event":{"a":{"b":"é","y":null},"z":1},)"
              R"("object":)" +
                  encode(object) +
                  R"(,"target":{"Replication":{"bucket":"dest","role":"arn:aws:iam::1:role/r",)"
                  R"("source_access_point":"ap","target_access_point":null}},)"
                  R"("attempts":4294967295,"next_attempt":18446744073709551615,"error":"AccessDenied"})");
    EXPECT_EQ(read_intent(text), intent);
    // Sealing must carry the very text that encode gives.
    EXPECT_EQ(seal(intent)->encoded(), text);
}

TEST(IntentRecord, ReadsTheStoredFormsAndRefusesDamagedOnes) {
    // Together with the id, region and key that intent_text adds, these are the members a record
    // cannot do without.
    const std::string members =
        R"("event":null,"target":"EventBridge","attempts":0,"next_attempt":5)";
    struct Case {
        std::string text;
        bool readable;
    };
    // A null event is readable but a missing one is not, and null is refused for "attempts".
    // 4294967296 is one more than a 32-bit unsigned number holds, so it must be refused and not
    // wrap to 0.
    const Case cases[] = {
        // "object" and "error" may be missing; unknown members are skipped.
        {intent_text(members), true},
        {intent_text(members + R"(,"object":null,"error":null,"later":{"x":[1]})"), true},
        // The array form of the nine values.
        {R"(["i-0","us-east-1","k",null,null,"EventBridge",0,5,null])", true},
        {intent_text(R"("event":null,"target":{"EventBridge":null},"attempts":0,"next_attempt":5)"),
         true},
        // A repeated member, a missing required one, trailing text.
        {intent_text(members + R"(,"attempts":1)"), false},
        {intent_text(R"("target":"EventBridge","attempts":0,"next_attempt":5)"), false},
        {intent_text(R"("event":null,"target":"EventBridge","next_attempt":5)"), false},
        {intent_text(R"("event":null,"target":"EventBridge","attempts":0)"), false},
        {intent_text(members) + " x", false},
        {intent_text(R"("event":null,"target":"EventBridge","attempts":4294967296,"next_attempt":5)"),
         false},
        {intent_text(R"("event":null,"target":"EventBridge","attempts":null,"next_attempt":5)"),
         false},
    };
    for (const auto& c : cases) {
        bool read = true;
        try {
            (void)read_intent(c.text);
        } catch (const UnreadableRecord&) {
            read = false;
        }
        EXPECT_EQ(read, c.readable) << c.text;
    }
    // The shortest readable record leaves both optional members empty.
    const Intent intent = read_intent(intent_text(members));
    EXPECT_FALSE(intent.object);
    EXPECT_FALSE(intent.error);
    EXPECT_TRUE(intent.event.is_null());
    // Written again, the missing members come back as null and the unknown one is gone.
    EXPECT_EQ(encode(read_intent(intent_text(members + R"(,"later":1)"))),
              intent_text(R"("event":null,"object":null,"target":"EventBridge","attempts":0,)"
                          R"("next_attempt":5,"error":null)"));
}

TEST(IntentRecord, ReadsTargetsByTheirVariantNames) {
    struct Case {
        std::string text;
        // No target encodes to empty text, so the empty string is free to mark a refusal.
        std::string written;  // empty: unreadable
    };
    // A bare string works only for EventBridge, which has no members; "Notification" alone lacks
    // its values. The object form needs exactly one known variant, so {} and an object naming two
    // variants are both refused.
    const Case cases[] = {
        {R"("EventBridge")", R"("EventBridge")"},
        {R"({"EventBridge":null})", R"("EventBridge")"},
        {sqs_target, sqs_target},
        {R"({"Notification":["sqs","arn:aws:sqs:r:1:q"]})", sqs_target},
        {R"({"Notification":{"arn":"arn:aws:sqs:r:1:q","kind":"sqs","x":2}})", sqs_target},
        {R"({"Replication":{"bucket":"b","role":"r"}})",
         R"({"Replication":{"bucket":"b","role":"r","source_access_point":null,)"
         R"("target_access_point":null}})"},
        {R"({"Log":{"bucket":"b","prefix":"logs/","line":"l"}})",
         R"({"Log":{"bucket":"b","prefix":"logs/","line":"l"}})"},
        {R"({"Notification":{"kind":"sqs"}})", ""},
        {R"({"Notification":{"kind":"sqs","kind":"sns","arn":"a"}})", ""},
        {R"({"Queue":{}})", ""},
        {R"("Notification")", ""},
        {R"({"EventBridge":{}})", ""},
        {R"({})", ""},
        {R"({"EventBridge":null,"Log":null})", ""},
        {R"(7)", ""},
    };
    for (const auto& c : cases) {
        // This stays empty when reading throws, which is what the refused cases expect.
        std::string written;
        try {
            written = encode(read_target(c.text));
        } catch (const UnreadableRecord&) {
        }
        EXPECT_EQ(written, c.written) << c.text;
    }
}

TEST(IntentRecord, SequenceRowsAndIntentRowIds) {
    EXPECT_EQ(read_sequence(encode_sequence(7)), 7u);
    EXPECT_EQ(read_sequence("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    // 18446744073709551616 is 2^64, one past the largest counter.
    for (const char* bad : {"", "-1", "1.5", "18446744073709551616", "\"7\"", "7 7"}) {
        EXPECT_THROW(read_sequence(bad), UnreadableRecord) << bad;
    }
    // The largest 64-bit number has exactly 20 digits, so padding to that width fits every
    // position.
    EXPECT_EQ(intent_row_id(42), "00000000000000000042");
    EXPECT_EQ(parse_intent_row_id(intent_row_id(std::numeric_limits<std::uint64_t>::max())),
              std::numeric_limits<std::uint64_t>::max());
    // The last text has the right length and only digits, but its value exceeds 64 bits.
    for (const char* bad : {"42", "0000000000000000004x", "99999999999999999999"}) {
        EXPECT_FALSE(parse_intent_row_id(bad)) << bad;
    }
}

TEST(IntentRecord, EventTextThatIsNotUtf8CannotBeWritten) {
    Intent intent;
    // The byte 0xFF occurs nowhere in valid UTF-8.
    intent.event = std::string("\xff");
    EXPECT_THROW(encode(intent), std::invalid_argument);
}

}  // namespace
}  // namespace quoravin::models::s3
