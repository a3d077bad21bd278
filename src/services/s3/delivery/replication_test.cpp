/*
 * Checks the replication reader from the outside, by building small XML documents and looking at
 * the error or the entries that come back. Two helpers wrap rule fragments into a full document,
 * with defaults that make a valid one, so each case spells out just the part it is about. One
 * table-driven test covers the refusals and their order, and two more cover the values read from
 * accepted rules.
 */
#include "services/s3/delivery/replication.hpp"

#include <gtest/gtest.h>

#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3::delivery {
namespace {

using testing::outcome;

// Serves both as the default Role of the built documents and as the role expected in the parsed
// entry, so the two cannot drift apart.
const std::string repl_role = "arn:aws:iam::000000000000:role/replicator";

// Pastes `rules` in unescaped, so it may hold no rule, several rules or elements that are not
// allowed. The Role element is always written, which is why the case without one spells out its
// document by hand.
std::string repl_document(const std::string& rules, const std::string& role = repl_role) {
    return R"(<ReplicationConfiguration xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Role>)" +
           role + "</Role>" + rules + "</ReplicationConfiguration>";
}

// Puts `inner` between Status and the destination. An empty `destination` leaves the element out
// altogether, which differs from passing `<Destination/>`: the first gets "Replication destination
// required", the second "Destination bucket required".
std::string repl_rule(const std::string& inner, const std::string& status = "Enabled",
                      const std::string& destination =
                          "<Destination><Bucket>arn:aws:s3:::dst</Bucket></Destination>") {
    return "<Rule><Status>" + status + "</Status>" + inner + destination + "</Rule>";
}

// Compares code, status and message as one string, so rewording a message in the reader fails here
// too. Where a document has more than one fault, its row fixes which of them is reported.
TEST(ReplicationConfiguration, RefusesEachFaultWithItsError) {
    // Has to match the text the reader throws for its refused elements word for word.
    const std::string refused =
        "NotImplemented 501 External replication, KMS replication, existing-object backfill and "
        "replication-time guarantees are unsupported";
    struct Case {
        std::string body;
        std::string outcome;
    };
    // Several rows depend on the order of checks: the document with an empty Rule and an Extra
    // element also lacks a Role, yet the unknown field is reported first. Others sit on a
    // boundary: +4294967295 is the largest 32-bit value and passes, 4294967296 is one too many.
    // Priorities 1 and 1 clash while 1 and 01 pass, because the written text is compared. An empty
    // StorageClass passes where STANDARD is refused.
    const Case cases[] = {
        {repl_document(repl_rule("")), "passed"},
        {repl_document(repl_rule("", "Disabled")), "passed"},
        {"<ReplicationConfiguration>", "InvalidArgument 400 Invalid XML"},
        {"<!DOCTYPE x><ReplicationConfiguration/>", "InvalidArgument 400 Invalid XML"},
        {"<Other/>", "InvalidArgument 400 Expected ReplicationConfiguration"},
        {"<ReplicationConfiguration><Rule/><Extra/></ReplicationConfiguration>",
         "NotImplemented 501 Unsupported configuration field"},
        {"<ReplicationConfiguration>" + repl_rule("") + "</ReplicationConfiguration>",
         "InvalidArgument 400 Replication Role required"},
        {repl_document(repl_rule(""), "arn:aws:iam::000000000000:user/u"),
         "InvalidArgument 400 Invalid replication role"},
        {repl_document(repl_rule(""), "arn:aws:s3:::role/x"),
         "InvalidArgument 400 Invalid replication role"},
        {repl_document(""), "InvalidArgument 400 Replication rule required"},
        {repl_document("<Rule><Destination/></Rule>"), "InvalidArgument 400 Rule Status required"},
        {repl_document(repl_rule("", "enabled")), "InvalidArgument 400 Invalid rule status"},
        {repl_document(repl_rule("<Other/>")), "NotImplemented 501 Unsupported configuration field"},
        // Refused anywhere in the rule, even disabled inside, before Priority and Destination.
        {repl_document(repl_rule("<Priority>x</Priority><ReplicationTime><Status>Disabled</Status>"
                                 "</ReplicationTime>",
                                 "Enabled", "")),
         refused},
        {repl_document(repl_rule("", "Enabled",
                                 "<Destination><Bucket>arn:aws:s3:::dst</Bucket><Metrics/>"
                                 "</Destination>")),
         refused},
        {repl_document(repl_rule("<Filter><And><EncryptionConfiguration/></And></Filter>")),
         refused},
        {repl_document(repl_rule("<Priority>1</Priority>") + repl_rule("<Priority>1</Priority>")),
         "InvalidArgument 400 Invalid or duplicate rule Priority"},
        {repl_document(repl_rule("<Priority>1</Priority>") + repl_rule("<Priority>01</Priority>")),
         "passed"},
        {repl_document(repl_rule("<Priority>-1</Priority>")),
         "InvalidArgument 400 Invalid or duplicate rule Priority"},
        {repl_document(repl_rule("<Priority>4294967296</Priority>")),
         "InvalidArgument 400 Invalid or duplicate rule Priority"},
        {repl_document(repl_rule("<Priority>+4294967295</Priority>")), "passed"},
        {repl_document(repl_rule("", "Enabled", "")),
         "InvalidArgument 400 Replication destination required"},
        {repl_document(repl_rule("", "Enabled",
                                 "<Destination><Bucket>arn:aws:s3:::d</Bucket>"
                                 "<StorageClass>STANDARD</StorageClass></Destination>")),
         "NotImplemented 501 Remote accounts and replica storage classes are unsupported"},
        {repl_document(repl_rule("", "Enabled",
                                 "<Destination><Bucket>arn:aws:s3:::d</Bucket>"
                                 "<Account>111111111111</Account></Destination>")),
         "NotImplemented 501 Remote accounts and replica storage classes are unsupported"},
        {repl_document(repl_rule("", "Enabled",
                                 "<Destination><Bucket>arn:aws:s3:::d</Bucket><StorageClass/>"
                                 "</Destination>")),
         "passed"},
        {repl_document(repl_rule("", "Enabled", "<Destination/>")),
         "InvalidArgument 400 Destination bucket required"},
        {repl_document(repl_rule("", "Enabled",
                                 "<Destination><Bucket>dst</Bucket></Destination>")),
         "InvalidArgument 400 Invalid destination bucket"},
        {repl_document(repl_rule("", "Enabled",
                                 "<Destination><Bucket>arn:aws:s3:::d/x</Bucket></Destination>")),
         "InvalidArgument 400 Invalid destination bucket"},
        {repl_document(repl_rule("<Filter><Tag><Value>v</Value></Tag></Filter>")),
         "InvalidArgument 400 Tag Key required"},
        {repl_document(repl_rule(
             "<DeleteMarkerReplication><Status>On</Status></DeleteMarkerReplication>")),
         "InvalidArgument 400 Invalid delete-marker status"},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the body is printed to show which one failed; EXPECT lets the
        // remaining rows run.
        EXPECT_EQ(outcome([&] { replication(c.body); }), c.outcome) << c.body;
    }
}

TEST(ReplicationConfiguration, ReadsEnabledRulesInOrder) {
    // The first rule has a Prefix at both levels, and "docs/" from the filter must win over
    // "old/". The disabled second rule leaves no gap, so the third becomes entry 1. Its empty
    // Filter holds no Prefix, so "legacy/" is taken from the rule itself.
    const auto entries = replication(repl_document(
        repl_rule("<ID>one</ID><Prefix>old/</Prefix><Filter><And><Prefix>docs/</Prefix>"
                  "<Tag><Key>k1</Key><Value>v1</Value></Tag><Tag><Key>k2</Key></Tag></And>"
                  "</Filter><DeleteMarkerReplication><Status>Enabled</Status>"
                  "</DeleteMarkerReplication>") +
        repl_rule("<Prefix>skipped/</Prefix>", "Disabled") +
        repl_rule("<Prefix>legacy/</Prefix><Filter/>", "Enabled",
                  "<Destination><Bucket>arn:aws:s3:::</Bucket></Destination>")));
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(entries.size(), 2U);
    // Compared as a whole through the defaulted operator==, so a field added to Replica takes part
    // without a change to the comparison. Designated initializers must follow the order in which
    // the struct declares its fields.
    const Replica first{.bucket = "dst",
                        .role = repl_role,
                        .prefix = "docs/",
                        .tags = {{"k1", "v1"}, {"k2", ""}},
                        .source_access_point = std::nullopt,
                        .target_access_point = std::nullopt,
                        .delete_markers = true};
    EXPECT_EQ(entries[0], first);
    // An ARN that ends right after its colons has an empty path, which is read as an empty bucket
    // name and not refused.
    EXPECT_EQ(entries[1].bucket, "");
    EXPECT_EQ(entries[1].prefix, "legacy/");
    EXPECT_TRUE(entries[1].tags.empty());
    EXPECT_FALSE(entries[1].delete_markers);
    // A configuration with nothing but disabled rules is valid and gives no entries, unlike one
    // without rules, which throws.
    EXPECT_TRUE(replication(repl_document(repl_rule("", "Disabled"))).empty());
}

TEST(ReplicationConfiguration, KeepsLocalAccessPoints) {
    // "arn:src" and "arn:dst" are not complete ARNs: the reader passes both values on as written
    // and leaves their form unchecked.
    const auto entries = replication(repl_document(
        repl_rule("<LocalSourceAccessPoint>arn:src</LocalSourceAccessPoint>"
                  "<LocalTargetAccessPoint>arn:dst</LocalTargetAccessPoint>")));
    ASSERT_EQ(entries.size(), 1U);
    // An empty optional never equals a string, so this also proves that the value is present.
    EXPECT_EQ(entries[0].source_access_point, "arn:src");
    EXPECT_EQ(entries[0].target_access_point, "arn:dst");
}

}  // namespace
}  // namespace quoravin::services::s3::delivery
