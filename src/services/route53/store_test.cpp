/*
 * Tests the hosted zones from end to end over an in-memory snapshot store and a log on disk whose
 * writes can be made to fail. A restart is played by stopping one HostedZones and opening another
 * over the same storage. Expected results are mostly compared as text: record sets as "name/type"
 * in their order, and refusals as "code: message". The cases cover durability, refused batches,
 * paging, the choice of zone for a lookup, the links to other services and the checks on stored
 * documents.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "services/ids/id_source.hpp"
#include "services/route53/lookups.hpp"
#include "services/route53/record_sets.hpp"
#include "services/route53/records.hpp"
#include "services/route53/zone_operations.hpp"
#include "services/route53/zones.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/refusal.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::route53::zones {
namespace {

using models::route53::AliasTarget;
using models::route53::ChangeAction;
using models::route53::RecordType;
using nlohmann::json;
using test_support::outcome_line;

// Parsing puts the name into stored form, lower case with the root's dot, so "Pub.s3.localhost" is
// later seen as "pub.s3.localhost.".
RecordSet set(const std::string& name, const std::string& kind, std::vector<std::string> values) {
    RecordSet record;
    record.name = DnsName::parse(name);
    record.kind = RecordType::parse(kind);
    record.ttl = 60;
    record.values = std::move(values);
    return record;
}

// Gives each record the same action and keeps their order, on which the order of questions to
// other services depends.
ChangeBatch batch(ChangeAction action, std::vector<RecordSet> records) {
    ChangeBatch out;
    for (auto& record : records) out.changes.push_back({action, std::move(record)});
    return out;
}

// Gives "alpha.net./NS alpha.net./SOA", or the empty text for no sets. The order is kept, so a
// comparison checks sorting as well as content.
std::string names(const std::vector<RecordSet>& records) {
    std::string line;
    for (const auto& record : records) {
        line += (line.empty() ? "" : " ") + record.name.text() + "/" + record.kind.text();
    }
    return line;
}

// Answers for "lb.example." only; counts its calls; each call reads the zones through their
// lock, which would never return were the zones' lock held meanwhile.
class Balancers final : public invocation::AliasHealth {
  public:
    std::optional<bool> healthy(std::string_view name) const override {
        asked.push_back(std::string(name));
        if (zones != nullptr) zones->zones().zone_count();
        // Two targets are healthy; for other names the answer is nullopt, meaning unknown, which a
        // batch refuses.
        if (name == "lb.example." || name == "lb2.example.") return true;
        return std::nullopt;
    }
    // Mutable because healthy() is const. Tests compare the list in order and clear it between
    // batches.
    mutable std::vector<std::string> asked;
    // Not owned; while it is null, healthy() leaves the zones alone.
    HostedZones* zones = nullptr;
};

// Brings together the storage, the log and the clock that the instances of one test share, so that
// a second instance finds what the first one wrote.
class Route53Store : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    std::shared_ptr<clients::catalog::ChangeLog> log;

    // Calling it again over the same store and log loads what an earlier instance left; stop that
    // one first. Ids are random, so tests cannot count on which of two zones has the lower one.
    std::unique_ptr<HostedZones> open() {
        log = change_log("route53", "000000000000/route53");
        auto zones = std::make_unique<HostedZones>(clock, std::make_shared<ids::RandomIds>(),
                                                   "000000000000/route53");
        zones->start(store, log);
        return zones;
    }

    // The caller reference is taken from the name as written, so "corp.example" and
    // "corp.example." give two references for one zone name. A private zone gets its own reference
    // and a VPC.
    static ZoneId zone(HostedZones& zones, const std::string& name, bool is_private = false) {
        NewHostedZone input;
        input.name = DnsName::parse(name);
        input.caller_reference = name + (is_private ? "-private" : "");
        if (is_private) input.vpc = Vpc{"us-east-1", "vpc-1"};
        return zones.zones().create_zone(input).zone.id;
    }
};

// Creates a zone and two sets, restarts, and expects the sets, the change and the stored document
// to agree.
TEST_F(Route53Store, BatchesSurviveARestart) {
    ZoneId id;
    ChangeInfo change;
    {
        auto zones = open();
        id = zone(*zones, "alpha.net");
        // The letter Z and 17 more characters; the next line limits those to digits and upper-case
        // hexadecimal letters.
        EXPECT_EQ(id.text().size(), 18u);
        EXPECT_EQ(id.text().find_first_not_of("Z0123456789ABCDEF"), std::string::npos);
        change = zones->record_sets().change_records(
            id, batch(ChangeAction::Create, {set("www.alpha.net", "A", {"127.0.0.2"}),
                                             set("*.apps.alpha.net", "A", {"127.0.0.3"})}));
        zones->stop();
    }
    // The inner block has destroyed the first instance by now, so what follows comes from storage.
    auto zones = open();
    // Labels compare from the top down, so "apps" puts the wildcard set ahead of "www". The
    // asterisk is stored as its octal escape, \052.
    EXPECT_EQ(names(zones->zones().zone(id).records),
              "alpha.net./NS alpha.net./SOA \\052.apps.alpha.net./A www.alpha.net./A");
    EXPECT_EQ(zones->zones().change(change.id), change);
    // The zone is found but the name has no set of its own: the lookup returns an empty list and
    // does not apply the wildcard.
    EXPECT_EQ(names(*zones->lookups().public_records(DnsName::parse("x.apps.alpha.net"))), "");
    const auto document = json::parse(*store->document());
    EXPECT_EQ(document["schema"], 1);
    // Two apex sets and the two created ones.
    EXPECT_EQ(document["state"]["zones"][id.text()]["records"].size(), 4u);
    EXPECT_EQ(document["state"]["checks"], json::object());
}

// One bad value must take the whole batch down, including the valid set ahead of it, and leave no
// change behind.
TEST_F(Route53Store, ARefusedBatchChangesNothingAndRecordsNoChange) {
    auto zones = open();
    const auto id = zone(*zones, "alpha.net");
    zones->record_sets().change_records(id,
                          batch(ChangeAction::Create, {set("a.alpha.net", "A", {"127.0.0.2"})}));
    // A snapshot does not move with later transactions, so it can be compared with the state after
    // both refusals.
    const auto before = zones->published();
    EXPECT_EQ(outcome_line([&] {
                  zones->record_sets().change_records(
                      id, batch(ChangeAction::Create, {set("b.alpha.net", "A", {"127.0.0.2"}),
                                                       set("c.alpha.net", "A", {"256.1.1.1"})}));
              }),
              "InvalidChangeBatch: [ARRDATAIllegalIPv4Address: Value is not a valid IPv4 "
              "address encountered with '256.1.1.1']");
    // The missing zone is noticed before the batch rules run, so its error is the one reported.
    EXPECT_EQ(outcome_line([&] {
                  zones->record_sets().change_records(
                      ZoneId::parse("ZNONE"),
                      batch(ChangeAction::Create, {set("a.b", "A", {"1.1.1.1"})}));
              }),
              "NoSuchHostedZone: No hosted zone found with ID: ZNONE");
    const auto after = zones->published();
    EXPECT_EQ(after->records.size(), before->records.size());
    EXPECT_EQ(after->changes.size(), before->changes.size());
}

// A batch that is valid but cannot be made durable must disappear from listings, lookups and the
// published snapshot alike.
TEST_F(Route53Store, AFailedFlushTakesTheBatchBack) {
    auto zones = open();
    const auto id = zone(*zones, "alpha.net");
    // Armed after the zone is created, so the fault hits the batch and not the zone.
    files->fail_next(test_support::FailingLogFiles::Fault::sync);
    EXPECT_THROW(zones->record_sets().change_records(
                     id, batch(ChangeAction::Create, {set("a.alpha.net", "A", {"127.0.0.2"})})),
                 AwsError);
    EXPECT_EQ(names(zones->zones().zone(id).records), "alpha.net./NS alpha.net./SOA");
    // The zone still covers the name, so the lookup gives an empty list and the pointer access is
    // valid.
    EXPECT_EQ(zones->lookups().public_records(DnsName::parse("a.alpha.net"))->size(), 0u);
    // The one change left is that of creating the zone.
    EXPECT_EQ(zones->published()->changes.size(), 1u);
}

// Checks that both listings include their starting point and name the first item of the next page.
TEST_F(Route53Store, ListingsPageInKeyAndIdOrder) {
    auto zones = open();
    const auto id = zone(*zones, "alpha.net");
    zones->record_sets().change_records(
        id, batch(ChangeAction::Create,
                  {set("a.alpha.net", "A", {"127.0.0.2"}), set("x.a.alpha.net", "A", {"127.0.0.2"}),
                   set("b.alpha.net", "A", {"127.0.0.2"})}));
    // Prints a page and, after a bar, the name at which the next one starts; without a bar the
    // listing has ended.
    const auto listed = [&](RecordStart start, std::size_t size) {
        const auto page = zones->record_sets().records(id, start, size);
        return names(page.records) + (page.next ? " | " + page.next->name.text() : "");
    };
    // The zone holds five sets: NS, SOA, a, x.a and b. A page of two stops before the third.
    EXPECT_EQ(listed({}, 2), "alpha.net./NS alpha.net./SOA | a.alpha.net.");
    EXPECT_EQ(listed({DnsName::parse("alpha.net"), RecordType::parse("SOA"), {}}, 1),
              "alpha.net./SOA | a.alpha.net.");
    // "x.a" comes before "b" because labels are compared from the top: net, alpha, a, x against
    // net, alpha, b.
    EXPECT_EQ(listed({DnsName::parse("a.alpha.net"), {}, {}}, 10),
              "a.alpha.net./A x.a.alpha.net./A b.alpha.net./A");
    // A start beyond the last set gives an empty page, not an error.
    EXPECT_EQ(listed({DnsName::parse("zz.alpha.net"), {}, {}}, 10), "");

    const auto second = zone(*zones, "beta.net");
    // The ids are random, so the expected order is worked out here instead of following creation.
    const auto first = std::min(id, second);
    const auto last = std::max(id, second);
    auto page = zones->zones().zone_page(std::nullopt, 1);
    ASSERT_EQ(page.zones.size(), 1u);
    EXPECT_EQ(page.zones[0].id, first);
    ASSERT_TRUE(page.next);
    EXPECT_EQ(page.next->id, last);
    // Starting at the last id still returns that zone, since the start is included.
    page = zones->zones().zone_page(last, 1);
    EXPECT_EQ(page.zones.size(), 1u);
    EXPECT_FALSE(page.next);
    // Generated ids have hexadecimal characters after their Z, so "ZZZZ" sorts behind them all.
    EXPECT_TRUE(zones->zones().zone_page(ZoneId::parse("ZZZZ"), 1).zones.empty());
    EXPECT_EQ(zones->zones().zone_count(), 2u);
}

// Sets up a parent, a public child and a private child, with records placed so that each wrong
// choice of zone would show in the answer.
TEST_F(Route53Store, PublicRecordsComeFromTheMostSpecificPublicZone) {
    auto zones = open();
    const auto parent = zone(*zones, "alpha.net");
    const auto child = zone(*zones, "api.alpha.net");
    const auto hidden = zone(*zones, "db.alpha.net", true);
    // The parent holds a set below the public child's name, which must stay hidden, and one at the
    // private child's name, which must be found.
    zones->record_sets().change_records(
        parent, batch(ChangeAction::Create, {set("x.api.alpha.net", "A", {"127.0.0.9"}),
                                             set("db.alpha.net", "TXT", {"\"parent\""})}));
    zones->record_sets().change_records(hidden,
                          batch(ChangeAction::Create, {set("db.alpha.net", "A", {"127.0.0.5"})}));
    zones->record_sets().change_records(
        child, batch(ChangeAction::Create, {set("y.api.alpha.net", "A", {"127.0.0.7"})}));
    const auto found = [&](const std::string& name) {
        // Keeps "[]", a zone without that name, apart from "none", no public zone at all.
        return outcome_line([&] {
            const auto records = zones->lookups().public_records(DnsName::parse(name));
            return records ? "[" + names(*records) + "]" : std::string("none");
        });
    };
    EXPECT_EQ(found("y.API.alpha.net"), "[y.api.alpha.net./A]");
    // The child zone holds the name space; its parent is not consulted.
    EXPECT_EQ(found("x.api.alpha.net"), "[]");
    // Private zones are never consulted.
    EXPECT_EQ(found("db.alpha.net"), "[db.alpha.net./TXT]");
    EXPECT_EQ(found("other.net"), "none");
    // Takes raw text, here in mixed case and without the root's dot, and must reach the same set
    // as the parsed lookup.
    const auto balancers = zones->public_records_checked("Y.api.alpha.net");
    ASSERT_TRUE(balancers);
    ASSERT_EQ(balancers->size(), 1u);
    EXPECT_EQ(balancers->front().type, "A");
    EXPECT_EQ(balancers->front().values, (std::vector<std::string>{"127.0.0.7"}));
}

// Identifiers counting down, so that a later zone has the lower id.
class DescendingIds final : public ids::IdSource {
  public:
    // The first id for prefix "C" is "C-99999999999999999", the dashed form that short_id strips.
    // The digit count stays at 17 in these tests, so the ids' text order falls along with the
    // numbers.
    std::string resource_id(std::string_view prefix) const override {
        return std::string(prefix) + "-" + std::to_string(next_--);
    }
    std::string uuid() const override { return ids::RandomIds().uuid(); }

  private:
    mutable std::uint64_t next_ = 99999999999999999;
};

// Gives the newer zone the lower id, so that choosing by id instead of by age would fail.
TEST_F(Route53Store, OfTwoPublicZonesOfOneNameTheOlderAnswers) {
    // Shared by the instances before and after the restart, so that counting goes on and no id is
    // repeated.
    const auto ids = std::make_shared<DescendingIds>();
    const auto opened = [&] {
        log = change_log("route53", "000000000000/route53");
        auto zones = std::make_unique<HostedZones>(clock, ids, "000000000000/route53");
        zones->start(store, log);
        return zones;
    };
    auto zones = opened();
    const auto older = zone(*zones, "corp.example");
    zones->record_sets().change_records(
        older, batch(ChangeAction::Create, {set("www.corp.example", "A", {"127.0.0.7"})}));
    // Without this step both zones would have one creation time, and the lower id, that of the
    // newer zone, would win.
    clock->advance(std::chrono::milliseconds(1));
    // The trailing dot changes the caller reference but not the zone name.
    const auto newer = zone(*zones, "corp.example.");
    EXPECT_LT(newer, older);
    zones->record_sets().change_records(
        newer, batch(ChangeAction::Create, {set("www.corp.example", "A", {"127.0.0.66"}),
                                            set("new.corp.example", "A", {"127.0.0.67"})}));
    const auto answer = [&](const std::string& name) {
        const auto records = zones->lookups().public_records(DnsName::parse(name));
        return records ? "[" + names(*records) + "]" : std::string("none");
    };
    // Round 0 checks the live instance and round 1 the one loaded from storage.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto www = zones->lookups().public_records(DnsName::parse("www.corp.example"));
        ASSERT_TRUE(www && www->size() == 1);
        EXPECT_EQ(www->front().values, std::vector<std::string>{"127.0.0.7"});
        // This name exists in the newer zone alone; the older zone answers for the whole name
        // space, so the list is empty.
        EXPECT_EQ(answer("new.corp.example"), "[]");
        // The order is kept across a restart.
        zones->stop();
        // The new instance is built before the assignment destroys the old one, which is why the
        // old one is stopped first.
        zones = opened();
    }
}

// A claimed host must refuse the batch with all its changes, while an unclaimed one in the same
// zone can be created afterwards.
TEST_F(Route53Store, NoRecordTakesAHostAnotherServiceAnswers) {
    auto zones = open();
    std::vector<std::string> asked;
    // Uses the form without a target. It records what it is asked, which shows that hosts arrive
    // in lower case and without the root's dot.
    zones->refuse_hosts([&](std::string_view host) {
        asked.emplace_back(host);
        return host == "pub.s3.localhost";
    });
    const auto id = zone(*zones, "s3.localhost");
    EXPECT_EQ(outcome_line([&] {
                  zones->record_sets().change_records(id, batch(ChangeAction::Create,
                                                  {set("Pub.s3.localhost", "A", {"127.0.0.1"}),
                                                   set("www.s3.localhost", "A", {"127.0.0.1"})}));
              }),
              "InvalidChangeBatch: [RRSet with DNS name pub.s3.localhost. is not permitted because "
              "another service of this server answers that host name]");
    // Both names are asked about although the first is already claimed, since the claims are
    // collected before the batch is judged.
    EXPECT_EQ(asked, (std::vector<std::string>{"pub.s3.localhost", "www.s3.localhost"}));
    // The unclaimed name was refused together with the claimed one.
    EXPECT_EQ(zones->lookups().public_records(DnsName::parse("www.s3.localhost"))->size(), 0u);
    zones->record_sets().change_records(
        id, batch(ChangeAction::Create, {set("www.s3.localhost", "A", {"127.0.0.1"})}));
    EXPECT_EQ(zones->lookups().public_records(DnsName::parse("www.s3.localhost"))->size(), 1u);
}

// Follows which alias targets are asked about as sets are added, with a source that itself reads
// the zones during each call.
TEST_F(Route53Store, AliasHealthIsAskedOffTheLockAndOnlyForTouchedSets) {
    auto zones = open();
    const auto balancers = std::make_shared<Balancers>();
    balancers->zones = zones.get();
    const auto id = zone(*zones, "alpha.net");
    // Weighted sets with different identifiers can share one name and type, which lets a later
    // batch touch a group that already has a stored alias. Target health is switched on, so the
    // target needs a verdict.
    auto alias = [](const std::string& identifier, const std::string& target) {
        RecordSet record;
        record.name = DnsName::parse("app.alpha.net");
        record.kind = RecordType::parse("A");
        record.set_identifier = identifier;
        record.weight = 1;
        record.alias = AliasTarget{"ZLOCALALB", DnsName::parse(target), true};
        return record;
    };
    // No source is linked yet, so even a target that would be healthy is refused.
    EXPECT_EQ(outcome_line([&] {
                  zones->record_sets().change_records(id,
                                        batch(ChangeAction::Create, {alias("one", "lb.example")}));
              }),
              "InvalidInput: Alias target has no health adapter");
    // The zones hold the source weakly; the local shared pointer keeps it alive for the rest of
    // the test.
    zones->with_alias_health(balancers);
    zones->record_sets().change_records(id, batch(ChangeAction::Create, {alias("one", "lb.example")}));
    EXPECT_EQ(balancers->asked, (std::vector<std::string>{"lb.example."}));
    // A second set of that name and type: the stored one's target is asked too, after the lock.
    balancers->asked.clear();
    zones->record_sets().change_records(id, batch(ChangeAction::Create, {alias("two", "lb2.example")}));
    // The order shows two rounds: the batch's own target is asked first, then the stored one that
    // the transaction came upon. "lb2.example." appears once because its verdict is kept for the
    // second run.
    EXPECT_EQ(balancers->asked, (std::vector<std::string>{"lb2.example.", "lb.example."}));
    // An unrelated name is not held up by the stored aliases.
    balancers->asked.clear();
    zones->record_sets().change_records(id,
                          batch(ChangeAction::Create, {set("www.alpha.net", "A", {"127.0.0.1"})}));
    EXPECT_TRUE(balancers->asked.empty());
    // A linked source that does not know the target leads to the same refusal as having no source.
    EXPECT_EQ(outcome_line([&] {
                  zones->record_sets().change_records(
                      id, batch(ChangeAction::Create, {alias("three", "nothing.example")}));
              }),
              "InvalidInput: Alias target has no health adapter");
}

// Loads hand-written documents, each differing from a valid one in a single respect, except for
// one that is loose in several ways and must still load.
TEST_F(Route53Store, StoredDocumentsAreCheckedBeforeAnythingLoads) {
    // A complete zone, from which the variants below are copied and altered.
    const json zone_json = {{"id", "Z1"},
                            {"name", "alpha.net."},
                            {"caller_reference", "r"},
                            {"private", false},
                            {"vpcs", json::array()},
                            {"name_servers", json::array()},
                            {"records", json::array()},
                            {"tags", json::array()}};
    auto without_tags = zone_json;
    without_tags.erase("tags");
    auto null_tags = zone_json;
    null_tags["tags"] = nullptr;
    // 300.0 is stored in JSON as a floating-point number and is refused although its value is
    // whole.
    auto fractional_ttl = zone_json;
    fractional_ttl["records"] = {
        {{"name", "a.alpha.net."}, {"kind", "A"}, {"values", {"1.1.1.1"}}, {"ttl", 300.0}}};
    // A name in upper case without the root's dot, a null TTL, a negative weight and an unknown
    // member are all accepted.
    auto loose_ttl = zone_json;
    loose_ttl["records"] = {{{"name", "A.alpha.net"},
                             {"kind", "A"},
                             {"values", json::array()},
                             {"ttl", nullptr},
                             {"weight", -1},
                             {"extra", 1}}};
    // Leaves "checks" out, which is allowed; the "checks null" case shows that a null there is
    // not.
    const auto with_zone = [](const json& zone) {
        return json{{"schema", 1},
                    {"state", {{"zones", {{"Z1", zone}}}, {"changes", json::object()}}}};
    };
    // The outcome is the number of zones loaded or the refusal as text. The schema must be the
    // integer 1: 1.0 and "1" are both mismatches.
    const struct {
        const char* name;
        json document;
        std::string outcome;
    } cases[] = {
        {"empty",
         {{"schema", 1}, {"state", {{"zones", json::object()}, {"changes", json::object()}}}},
         "0"},
        {"schema 2", {{"schema", 2}}, "InternalFailure: Route 53 catalog schema mismatch"},
        {"schema 1.0", {{"schema", 1.0}}, "InternalFailure: Route 53 catalog schema mismatch"},
        {"schema text", {{"schema", "1"}}, "InternalFailure: Route 53 catalog schema mismatch"},
        {"no schema", json::object(), "InternalFailure: Route 53 catalog schema mismatch"},
        {"no changes",
         {{"schema", 1}, {"state", {{"zones", json::object()}}}},
         "InternalFailure: Invalid Route 53 catalog"},
        {"checks null",
         {{"schema", 1},
          {"state", {{"zones", json::object()}, {"changes", json::object()}, {"checks", nullptr}}}},
         "InternalFailure: Invalid Route 53 catalog"},
        {"no tags", with_zone(without_tags), "InternalFailure: Invalid Route 53 catalog"},
        {"null tags", with_zone(null_tags), "InternalFailure: Invalid Route 53 catalog"},
        {"fractional ttl", with_zone(fractional_ttl), "InternalFailure: Invalid Route 53 catalog"},
        {"loose but valid", with_zone(loose_ttl), "1"},
    };
    for (const auto& each : cases) {
        // Each case gets a new store and an emptied directory, so that no log of an earlier case
        // is replayed over its document.
        store = std::make_shared<clients::catalog::MemorySnapshotStore>();
        store->save(each.document);
        std::filesystem::remove_all(directory.path());
        // Opening happens inside the lambda, so a refusal while loading is turned into text like
        // one met on reading.
        EXPECT_EQ(outcome_line([&] { return std::to_string(open()->published()->zones.size()); }),
                  each.outcome)
            << each.name;
    }
}

}  // namespace
}  // namespace quoravin::services::route53::zones
