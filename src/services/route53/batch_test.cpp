/*
 * Runs tables of change batches and record values through the Route 53 batch and record code and
 * compares each result with the expected text or flag. The batch cases go through outcome(), which
 * flattens both a success and a thrown error into one line, so a single string comparison covers
 * the error code, the message and the sets left over. The small builders make changes and starting
 * record lists, with the zone's own NS and SOA sets as the base. The last two tests call the value
 * check and the key order directly, without a batch.
 */
#include "services/route53/batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "services/route53/records.hpp"
#include "test_support/record_sets.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::route53::batch {
namespace {

using models::route53::AliasTarget;
using models::route53::ChangeAction;
using test_support::record_set;

// Given without the final dot; texts made from the parsed name carry it, which is why the expected
// lines read "alpha.net.".
const auto zone = DnsName::parse("alpha.net");

Change create(RecordSet record) { return {ChangeAction::Create, std::move(record)}; }
Change upsert(RecordSet record) { return {ChangeAction::Upsert, std::move(record)}; }
Change remove(RecordSet record) { return {ChangeAction::Delete, std::move(record)}; }

std::vector<RecordSet> apex() { return records::apex_records(zone); }

// Takes both arguments by value, so the caller's list stays as it was. The sort puts the new set
// at its key's place: "app.alpha.net" lands after the two apex sets, not merely at the end by luck
// of insertion.
std::vector<RecordSet> with(std::vector<RecordSet> records, RecordSet more) {
    records.push_back(std::move(more));
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return records::key(a) < records::key(b);
    });
    return records;
}

// What the batch came to: "ok" with the names and types it leaves, or the error. Another
// service answers "served.alpha.net".
std::string outcome(const std::vector<RecordSet>& current, const std::vector<Change>& changes) {
    return test_support::outcome_line([&] {
        std::string line = "ok";
        // The served name is passed in every case, so the cases that do not use it also show that
        // it leaves other names alone. It has the trailing dot because it is matched against the
        // text of a record's name.
        for (const auto& record : apply(zone, current, changes, {"served.alpha.net."})) {
            line += " " + record.name.text() + "/" + record.kind.text();
        }
        return line;
    });
}

TEST(Route53Batch, AppliesOrRefusesWholeBatches) {
    // Shared inputs come first, and their order matters: several are copies of an earlier one,
    // taken before or after a field is changed.
    const auto www = record_set("www.alpha.net", "A", {"127.0.0.2"});
    const auto cname = record_set("app.alpha.net", "CNAME", {"lb.example."});
    auto alias = record_set("both.alpha.net", "A", {});
    alias.alias = AliasTarget{"ZLOCALALB", DnsName::parse("lb.example"), false};
    // An alias target together with a TTL, but with an empty value list. The expected message
    // still says "found both", so a TTL alone is enough to clash with an alias.
    auto both = alias;
    both.ttl = 60;
    // Has a value but no TTL. Half of the TTL and ResourceRecords pair counts as "found none", not
    // as a partial match.
    auto weighted = record_set("w.alpha.net", "A", {"127.0.0.3"}, std::nullopt);
    weighted.set_identifier = "one";
    // The same set given a TTL, so that it passes the presence rule and the batch gets as far as
    // looking for it. Without the TTL the case would end in InvalidInput instead of "was not
    // found".
    auto missing = weighted;
    missing.ttl = 1;
    // Keeps the name and type of the apex NS set and changes just its values, so an upsert
    // replaces that set in place. That is accepted, while deleting the same set is refused.
    auto ns_changed = apex().front();
    ns_changed.values = {"ns-9.example."};
    auto reordered = record_set("two.alpha.net", "A", {"127.0.0.2", "127.0.0.3"});
    // The stored list must be built before the values are reversed below; otherwise both sides
    // would hold the same order and the delete would match.
    const auto stored = with(apex(), reordered);
    std::reverse(reordered.values.begin(), reordered.values.end());
    // Index 2 is the two.alpha.net set: the apex NS and SOA sets sort ahead of it at 0 and 1.
    auto other_ttl = stored[2];
    other_ttl.ttl = 60;

    // The cases pin two ways of failing. A presence error ends the batch at once with
    // InvalidInput, even after a good create. Other failures are gathered in request order: in
    // "two failures in order" the first and third changes each give a message and the valid one
    // between them gives none. Changes also see the effect of earlier ones, so deleting and then
    // creating www succeeds while creating it twice does not.
    const struct {
        const char* name;
        std::vector<RecordSet> current;
        std::vector<Change> changes;
        std::string outcome;
    } cases[] = {
        {"empty batch",
         apex(),
         {},
         "InvalidInput: Invalid request: ChangeBatch must contain at least one Change"},
        {"alias with TTL",
         apex(),
         {create(both)},
         "InvalidInput: Invalid request: Expected exactly one of [AliasTarget, all of [TTL, and "
         "ResourceRecords]], but found both in Change with [Action=CREATE, "
         "Name=both.alpha.net., Type=A, SetIdentifier=null]"},
        {"no TTL",
         apex(),
         {create(www), upsert(weighted)},
         "InvalidInput: Invalid request: Expected exactly one of [AliasTarget, all of [TTL, and "
         "ResourceRecords]], but found none in Change with [Action=UPSERT, Name=w.alpha.net., "
         "Type=A, SetIdentifier=one]"},
        {"outside the zone, valid create not applied",
         apex(),
         {create(www), create(record_set("www.beta.net", "A", {"127.0.0.2"}))},
         "InvalidChangeBatch: [RRSet with DNS name www.beta.net. is not permitted in zone "
         "alpha.net.]"},
        {"two failures in order",
         apex(),
         {create(record_set("a.alpha.net", "A", {"256.1.1.1"})), create(www),
          create(record_set("m.alpha.net", "MX", {"70000 mx"}))},
         "InvalidChangeBatch: [ARRDATAIllegalIPv4Address: Value is not a valid IPv4 address "
         "encountered with '256.1.1.1', MXRRDATAIncorrectFormat: Value is not a valid MX record "
         "encountered with '70000 mx']"},
        {"values checked on DELETE too",
         apex(),
         {remove(record_set("a.alpha.net", "A", {"1.2.3"}))},
         "InvalidChangeBatch: [ARRDATAIllegalIPv4Address: Value is not a valid IPv4 address "
         "encountered with '1.2.3']"},
        {"create", apex(), {create(www)}, "ok alpha.net./NS alpha.net./SOA www.alpha.net./A"},
        {"second create of one identity",
         apex(),
         {create(www), create(www)},
         "InvalidChangeBatch: [Tried to create resource record set [name='www.alpha.net.', "
         "type='A'] but it already exists]"},
        {"delete then create replaces",
         with(apex(), www),
         {remove(www), create(www)},
         "ok alpha.net./NS alpha.net./SOA www.alpha.net./A"},
        {"delete of what is not there",
         apex(),
         {remove(missing)},
         "InvalidChangeBatch: [Tried to delete resource record set [name='w.alpha.net.', "
         "type='A', set-identifier='one'] but it was not found]"},
        {"delete with reordered values",
         stored,
         {remove(reordered)},
         "InvalidChangeBatch: [Tried to delete resource record set [name='two.alpha.net.', "
         "type='A'] but the values provided do not match the current values]"},
        {"delete with another TTL",
         stored,
         {remove(other_ttl)},
         "InvalidChangeBatch: [Tried to delete resource record set [name='two.alpha.net.', "
         "type='A'] but the values provided do not match the current values]"},
        {"apex NS delete",
         apex(),
         {remove(apex().front())},
         "InvalidChangeBatch: [A HostedZone must contain at least one NS record for the zone "
         "itself.]"},
        {"apex SOA delete",
         apex(),
         {remove(apex().back())},
         "InvalidChangeBatch: [A HostedZone must contain exactly one SOA record.]"},
        {"apex SOA create",
         apex(),
         {create(apex().back())},
         "InvalidChangeBatch: [Tried to create resource record set [name='alpha.net.', "
         "type='SOA'] but it already exists]"},
        {"apex NS upsert", apex(), {upsert(ns_changed)}, "ok alpha.net./NS alpha.net./SOA"},
        {"A beside a CNAME",
         with(apex(), cname),
         {create(record_set("app.alpha.net", "A", {"127.0.0.2"}))},
         "InvalidChangeBatch: [RRSet of type A with DNS name app.alpha.net. is not permitted "
         "because a conflicting RRSet of type CNAME with the same DNS name already exists in zone "
         "alpha.net.]"},
        {"CNAME beside a TXT",
         with(apex(), record_set("app.alpha.net", "TXT", {"\"x\""})),
         {create(cname)},
         "InvalidChangeBatch: [RRSet of type CNAME with DNS name app.alpha.net. is not permitted "
         "as it conflicts with other records with the same DNS name in zone alpha.net.]"},
        {"CNAME upsert over itself",
         with(apex(), cname),
         {upsert(record_set("app.alpha.net", "CNAME", {"other.example."}))},
         "ok alpha.net./NS alpha.net./SOA app.alpha.net./CNAME"},
        {"CNAME with two values",
         apex(),
         {create(record_set("app.alpha.net", "CNAME", {"a.example.", "b.example."}))},
         "InvalidChangeBatch: [RRSet of type CNAME with DNS name app.alpha.net. has more than one "
         "resource record]"},
        {"a name another service answers",
         apex(),
         {create(record_set("served.alpha.net", "A", {"127.0.0.2"})),
          upsert(record_set("served.alpha.net", "CNAME", {"lb.example."}))},
         "InvalidChangeBatch: [RRSet with DNS name served.alpha.net. is not permitted because "
         "another service of this server answers that host name, RRSet with DNS name "
         "served.alpha.net. is not permitted because another service of this server answers that "
         "host name]"},
        {"a set stored there before is deleted",
         with(apex(), record_set("served.alpha.net", "TXT", {"\"x\""})),
         {remove(record_set("served.alpha.net", "TXT", {"\"x\""}))},
         "ok alpha.net./NS alpha.net./SOA"},
        {"wildcard shown escaped",
         apex(),
         {create(record_set("*.alpha.net", "A", {"01.2.3.4"}))},
         "InvalidChangeBatch: [ARRDATAIllegalIPv4Address: Value is not a valid IPv4 address "
         "encountered with '01.2.3.4']"},
    };
    // Each row carries its own starting list, so no case depends on the one before it.
    for (const auto& each : cases) {
        EXPECT_EQ(outcome(each.current, each.changes), each.outcome) << each.name;
    }
}

// The edges covered are octets above 255 or with a leading zero, IPv6 text in brackets, and MX
// preferences. An MX value needs exactly a preference and a host: "10" has too few parts, "10 a b"
// too many, and 70000 does not fit the 16-bit preference, while a leading plus sign is accepted.
TEST(Route53Batch, ValueRulesPerType) {
    const struct {
        const char* kind;
        const char* value;
        bool accepted;
    } cases[] = {
        {"A", "127.0.0.2", true},
        {"A", "1.2.3", false},
        {"A", "256.1.1.1", false},
        {"A", "01.2.3.4", false},
        {"AAAA", "2001:db8::1", true},
        {"AAAA", "::ffff:127.0.0.1", true},
        {"AAAA", "2001:db8::g", false},
        {"AAAA", "[2001:db8::1]", false},
        {"MX", "10 mail.alpha.net.", true},
        {"MX", "+5 mx", true},
        {"MX", "10", false},
        {"MX", "70000 mx", false},
        {"MX", "10 a b", false},
        {"TXT", "anything at all", true},
    };
    for (const auto& each : cases) {
        // check_values returns a message for a bad value and nothing for a good one, hence the
        // negation.
        EXPECT_EQ(
            !records::check_values(record_set("x.alpha.net", each.kind, {each.value})).has_value(),
            each.accepted)
            << each.kind << " " << each.value;
    }
}

TEST(Route53Batch, KeysOrderLabelsFromTheTop) {
    // Listed in the expected order. Plain text order would differ: "a.alpha.net" would come before
    // "alpha.net", since a dot sorts before "l". Comparing labels from the top keeps a name
    // directly ahead of the names below it, so x.a.alpha.net stays between a.alpha.net and
    // ab.alpha.net.
    const std::vector<std::string> names = {"alpha.net",    "a.alpha.net", "x.a.alpha.net",
                                            "ab.alpha.net", "b.alpha.net", "beta.net"};
    std::vector<records::Key> keys;
    for (const auto& name : names)
        keys.push_back(records::key(record_set(name, "A", {"127.0.0.1"})));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // At one name: type, then set identifier (none first).
    auto plain = record_set("a.alpha.net", "A", {"127.0.0.1"});
    auto named = plain;
    named.set_identifier = "x";
    EXPECT_LT(records::key(plain), records::key(named));
    // The type is compared before the set identifier: an A set with identifier "x" still precedes
    // a TXT set that has none.
    EXPECT_LT(records::key(named), records::key(record_set("a.alpha.net", "TXT", {"t"})));
    // The batch cases above take front() for the NS set, so this order is part of what they rely
    // on.
    EXPECT_EQ(records::apex_records(zone).front().kind.text(), "NS");
}

}  // namespace
}  // namespace quoravin::services::route53::batch
