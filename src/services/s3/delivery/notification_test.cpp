/*
 * Exercises the notification reader with XML assembled from small builders. One table covers
 * refusals, written as the code, status and message that `outcome` returns, or "passed"; further
 * tests cover entry contents, generated ids, overlaps, event patterns and the cache. Builders fill
 * in the valid surroundings, so a case spells out mainly the part it is about.
 */
#include "services/s3/delivery/notification.hpp"

#include <gtest/gtest.h>

#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3::delivery {
namespace {

using testing::outcome;

// Two services on purpose: the topic ARN inside a QueueConfiguration must be refused although it
// is valid in itself.
const std::string config_topic = "arn:aws:sns:us-east-1:000000000000:t";
const std::string config_queue = "arn:aws:sqs:us-east-1:000000000000:q";

// Adds the S3 default namespace; the table also has a bare root and a prefixed one, since names
// are compared without their namespace.
std::string config_document(const std::string& inner) {
    return R"(<NotificationConfiguration xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)" +
           inner + "</NotificationConfiguration>";
}

// The Queue element always comes first and `inner` follows it, so a test controls the Id, events
// and filters but not the position of the ARN.
std::string queue_configuration(const std::string& inner, const std::string& arn = config_queue) {
    return "<QueueConfiguration><Queue>" + arn + "</Queue>" + inner + "</QueueConfiguration>";
}

// Every call makes a Filter of its own. Two calls in one configuration still count together,
// because rules are gathered from the whole element.
std::string config_filter(const std::string& name, const std::string& value) {
    return "<Filter><S3Key><FilterRule><Name>" + name + "</Name><Value>" + value +
           "</Value></FilterRule></S3Key></Filter>";
}

TEST(NotificationConfiguration, RefusesEachFaultWithItsError) {
    const std::string event = "<Event>s3:ObjectCreated:*</Event>";
    struct Case {
        std::string body;
        std::string outcome;
    };
    // Some cases depend on the order of checks: StrangeConfiguration with an unknown child gives
    // the 501 for the field, and only with a known child the error for its own name. An empty
    // Topic counts as a missing ARN. The prefix rule without a Value still makes the second prefix
    // rule a duplicate. The same event twice in one entry passes, because overlap is tested
    // between entries, while a queue and a topic with the same event and no filters collide.
    const Case cases[] = {
        {config_document(""), "passed"},
        {"<NotificationConfiguration/>", "passed"},
        {"<x:NotificationConfiguration xmlns:x=\"u\"><x:EventBridgeConfiguration> <!--c-->"
         "</x:EventBridgeConfiguration></x:NotificationConfiguration>",
         "passed"},
        {"<!DOCTYPE NotificationConfiguration><NotificationConfiguration/>",
         "InvalidArgument 400 Invalid XML"},
        {"<NotificationConfiguration>", "InvalidArgument 400 Invalid XML"},
        {"<NotificationConfiguration>\xff</NotificationConfiguration>",
         "InvalidArgument 400 Invalid XML"},
        {"<Other/>", "InvalidArgument 400 Expected NotificationConfiguration"},
        {config_document("<EventBridgeConfiguration/><EventBridgeConfiguration/>"),
         "InvalidArgument 400 Invalid EventBridgeConfiguration"},
        {config_document("<EventBridgeConfiguration><X/></EventBridgeConfiguration>"),
         "InvalidArgument 400 Invalid EventBridgeConfiguration"},
        {config_document(queue_configuration(event + "<Extra/>")),
         "NotImplemented 501 Unsupported configuration field"},
        {config_document("<StrangeConfiguration><Extra/></StrangeConfiguration>"),
         "NotImplemented 501 Unsupported configuration field"},
        {config_document("<StrangeConfiguration>" + event + "</StrangeConfiguration>"),
         "InvalidArgument 400 Unknown notification configuration"},
        {config_document("<TopicConfiguration>" + event + "</TopicConfiguration>"),
         "InvalidArgument 400 Destination ARN required"},
        {config_document("<TopicConfiguration><Topic/>" + event + "</TopicConfiguration>"),
         "InvalidArgument 400 Destination ARN required"},
        {config_document(queue_configuration(event, config_queue + ".fifo")),
         "InvalidArgument 400 Only standard same-instance destinations are supported"},
        {config_document(queue_configuration(event, config_topic)),
         "InvalidArgument 400 Only standard same-instance destinations are supported"},
        {config_document("<TopicConfiguration><Topic>\n  " + config_topic + "\n</Topic>" + event +
                  "</TopicConfiguration>"),
         "InvalidArgument 400 Only standard same-instance destinations are supported"},
        {config_document(queue_configuration("<Id>a</Id>" + event) +
                  queue_configuration("<Id>a</Id><Event>s3:ObjectRemoved:*</Event>")),
         "InvalidArgument 400 Duplicate configuration Id"},
        {config_document(queue_configuration("")), "InvalidArgument 400 Unsupported notification event"},
        {config_document(queue_configuration("<Event>s3:ObjectCreated:Bogus</Event>")),
         "InvalidArgument 400 Unsupported notification event"},
        {config_document(queue_configuration("<Event>s3:objectcreated:*</Event>")),
         "InvalidArgument 400 Unsupported notification event"},
        {config_document(queue_configuration(
             event + "<Filter><S3Key><FilterRule><Value>x</Value></FilterRule></S3Key></Filter>")),
         "InvalidArgument 400 Filter name required"},
        {config_document(queue_configuration(event + config_filter("prefix", "a*"))),
         "InvalidArgument 400 Invalid notification filter"},
        {config_document(queue_configuration(
             event + "<Filter><S3Key><FilterRule><Name>prefix</Name></FilterRule>"
                     "<FilterRule><Name>prefix</Name><Value>b</Value></FilterRule></S3Key></Filter>")),
         "InvalidArgument 400 Invalid notification filter"},
        {config_document(queue_configuration(event + config_filter("Prefix", "a"))),
         "InvalidArgument 400 Invalid filter name"},
        {config_document(queue_configuration(event) +
                  "<TopicConfiguration><Topic>" + config_topic + "</Topic>" + event +
                  "</TopicConfiguration>"),
         "InvalidArgument 400 Overlapping notification filters"},
        {config_document(queue_configuration(event + event)), "passed"},
        {config_document("<LambdaFunctionConfiguration><LambdaFunction>arn:aws:lambda:us-east-1:0:"
                  "function:f</LambdaFunction>" +
                  event + "</LambdaFunctionConfiguration>"),
         "passed"},
    };
    for (const auto& c : cases) {
        // The body is printed on failure, since the table rows have no names.
        EXPECT_EQ(outcome([&] { (void)notifications(c.body); }), c.outcome) << c.body;
    }
}

TEST(NotificationConfiguration, ReadsEntriesInDocumentOrder) {
    // The suffix rule stands before the prefix rule to show that the name and not the position
    // decides. The empty Event in the middle must vanish without an error, and the second Id is
    // split between CDATA and plain text.
    const auto read = notifications(config_document(
        "<EventBridgeConfiguration/>" +
        queue_configuration("<Id> spaced </Id><Event>s3:ObjectCreated:Put</Event>"
                            "<Event/><Event>s3:ObjectCreated:Put</Event>" +
                            config_filter("suffix", ".jpg") + config_filter("prefix", "images/")) +
        "<CloudFunctionConfiguration><CloudFunction>arn:aws:lambda:us-east-1:0:function:f"
        "</CloudFunction><Id><![CDATA[c]]>d</Id><Event>s3:ObjectRemoved:*</Event>"
        "</CloudFunctionConfiguration>"));
    EXPECT_TRUE(read.eventbridge);
    // Fatal on purpose: the lines below index the entries.
    ASSERT_EQ(read.entries.size(), 2u);
    // The spaces around the Id survive, and the repeated event is kept twice.
    EXPECT_EQ(read.entries[0],
              (Notification{" spaced ", "sqs", config_queue,
                            {"s3:ObjectCreated:Put", "s3:ObjectCreated:Put"}, "images/", ".jpg"}));
    EXPECT_EQ(read.entries[1].id, "cd");
    EXPECT_EQ(read.entries[1].kind, "lambda");
}

TEST(NotificationConfiguration, GeneratedIdsFollowTheElementsOffset) {
    // The empty Id forces a generated one. The root's start tag is 27 characters long, so the
    // TopicConfiguration tag begins at offset 27.
    const std::string body = "<NotificationConfiguration><TopicConfiguration><Topic>" + config_topic +
                             "</Topic><Id></Id><Event>s3:ObjectCreated:*</Event>"
                             "</TopicConfiguration></NotificationConfiguration>";
    const auto first = notifications(body).entries.at(0).id;
    // MD5 of the start tag's offset, 27, as eight little-endian bytes.
    EXPECT_EQ(first, "auto-7310ccec7e54feda87692b3b68b170c3");
    EXPECT_EQ(notifications(body).entries.at(0).id, first);
    // One leading space moves the tag to offset 28, and the id changes although the configuration
    // means the same.
    EXPECT_NE(notifications(" " + body).entries.at(0).id, first);
}

TEST(NotificationConfiguration, OverlapsNeedRelatedFiltersAndMeetingEvents) {
    struct Case {
        std::string first_events, first_prefix, first_suffix;
        std::string second_events, second_prefix, second_suffix;
        bool overlap;
    };
    // Each negative case breaks one condition only: unrelated prefixes, unrelated suffixes, or
    // events that do not meet. In the suffix case "a.jpg" ends with ".jpg", so a key such as
    // "a.jpg" would match both. The last row puts the wildcard in the second entry to cover the
    // other direction.
    const Case cases[] = {
        {"s3:ObjectCreated:*", "images/", "", "s3:ObjectCreated:Put", "images/thumbs/", "", true},
        {"s3:ObjectCreated:*", "images/", "", "s3:ObjectCreated:Put", "logs/", "", false},
        {"s3:ObjectCreated:*", "i/", ".jpg", "s3:ObjectCreated:Put", "i/", ".png", false},
        {"s3:ObjectCreated:*", "", "a.jpg", "s3:ObjectCreated:Put", "", ".jpg", true},
        {"s3:ObjectCreated:*", "", "", "s3:ObjectRemoved:*", "", "", false},
        {"s3:ObjectRemoved:Delete", "", "", "s3:ObjectRemoved:*", "", "", true},
    };
    for (const auto& c : cases) {
        const auto configuration = [&](const std::string& arn, const std::string& events,
                                       const std::string& prefix, const std::string& suffix) {
            std::string rules;
            // Empty filters are left out altogether, so these rows test an absent rule and not one
            // with an empty value.
            if (!prefix.empty()) rules += config_filter("prefix", prefix);
            if (!suffix.empty()) rules += config_filter("suffix", suffix);
            return queue_configuration("<Event>" + events + "</Event>" + rules, arn);
        };
        // The second ARN differs by its final "2", which shows that separate destinations do not
        // excuse an overlap.
        const auto body = config_document(
            configuration(config_queue, c.first_events, c.first_prefix, c.first_suffix) +
            configuration(config_queue + "2", c.second_events, c.second_prefix, c.second_suffix));
        EXPECT_EQ(outcome([&] { (void)notifications(body); }),
                  c.overlap ? "InvalidArgument 400 Overlapping notification filters" : "passed")
            << body;
    }
}

TEST(NotificationConfiguration, EventPatternsMeet) {
    struct Case {
        const char* a;
        const char* b;
        bool meet;
    };
    // The Copy pair appears in both orders because the relation is symmetric. In the last row the
    // names share only "s3:Lifecycle", which is shorter than the wildcard's
    // "s3:LifecycleExpiration:", so they do not meet.
    const Case cases[] = {
        {"s3:ObjectCreated:*", "s3:ObjectCreated:Copy", true},
        {"s3:ObjectCreated:*", "s3:ObjectCreated:CompleteMultipartUpload", true},
        {"s3:ObjectCreated:Copy", "s3:ObjectCreated:*", true},
        {"s3:ObjectCreated:Put", "s3:ObjectCreated:Put", true},
        {"s3:ObjectCreated:Put", "s3:ObjectCreated:Post", false},
        {"s3:ObjectRemoved:*", "s3:ObjectCreated:Put", false},
        {"s3:LifecycleTransition", "s3:LifecycleExpiration:*", false},
    };
    for (const auto& c : cases) EXPECT_EQ(events_meet(c.a, c.b), c.meet) << c.a << " " << c.b;
}

TEST(NotificationConfiguration, StoredDocumentsAreReadOnce) {
    const auto body = config_document(queue_configuration("<Event>s3:ObjectCreated:*</Event>"));
    const auto first = stored_notifications(body);
    // Shared pointers compare by address, so equality means the second call returned the cached
    // object and not an equal copy.
    EXPECT_EQ(stored_notifications(body), first);
    EXPECT_EQ(first->entries.size(), 1u);
    // Refusals pass through the cache unchanged.
    EXPECT_EQ(outcome([] { (void)stored_notifications("<Bad/>"); }),
              "InvalidArgument 400 Expected NotificationConfiguration");
}

}  // namespace
}  // namespace quoravin::services::s3::delivery
