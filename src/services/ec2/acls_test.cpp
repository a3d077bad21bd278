/*
 * Checks the network ACL functions and operations against a small in-memory world. Two tests call
 * the free functions directly, comparing whole entries and the order string from order_of; the
 * others go through NetworkAcls on a Fixture, whose ledger, event queue and ID sequence are fresh
 * in each test. Operation tests drain the events and snapshot the ACLs, act, then compare stored
 * records and the events published since. Refusals are compared by code, message and status, and
 * the snapshot shows that a refused change left nothing behind.
 */
#include "services/ec2/acls.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "models/error.hpp"
#include "services/ec2/names.hpp"
#include "test_support/ec2_components.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2::acls {
namespace {

// The defaults form an acceptable ingress request to acl-1 for protocols that need no ports. Since
// `ports` starts empty, a plain request(100, "tcp") is refused for its missing portRange, which
// the table below relies on. Passing {} for `ports` also means no range.
NewAclEntry request(std::int64_t rule, std::string protocol, std::string action = "allow",
                    std::string cidr = "10.0.0.0/8",
                    std::optional<std::pair<std::int64_t, std::int64_t>> ports = std::nullopt,
                    bool egress = false, std::string acl_id = "acl-1") {
    NewAclEntry r;
    r.network_acl_id = std::move(acl_id);
    r.rule_number = rule;
    r.protocol = std::move(protocol);
    r.rule_action = std::move(action);
    r.cidr_block = std::move(cidr);
    r.egress = egress;
    r.port_range = ports;
    return r;
}

// Leaves the CIDR block and port range at their defaults, which is enough for tests that look only
// at order; a test comparing whole entries has to fill them in.
AclEntry entry(std::int64_t rule, bool egress, std::string protocol = "-1", bool allow = true) {
    AclEntry e;
    e.rule_number = rule;
    e.egress = egress;
    e.protocol = std::move(protocol);
    e.allow = allow;
    return e;
}

// The entries as "E100 I32767 …": direction and rule number, in list order.
std::string order_of(const std::vector<AclEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += ' ';
        out += (e.egress ? "E" : "I") + std::to_string(e.rule_number);
    }
    return out;
}

// vpc-1 with its default ACL acl-1 holding subnet-1 and subnet-2, and acl-3, a plain ACL of
// vpc-1; vpc-2 with its default ACL acl-2 holding subnet-9. Nothing in the west.
struct Fixture : SeededLedger {
    // Seeding happens in the base constructor, so the ledger is complete before `acls` is built
    // and before a test body runs.
    Fixture()
        : SeededLedger([](Editor& e) {
              e.insert_new("vpc-1", t::vpc("vpc-1"));
              e.insert_new("vpc-2", t::vpc("vpc-2"));
              // The default ACLs come from the function under test, so they start in entry order,
              // and their subnets are added to the local copy before it is inserted.
              NetworkAcl first = default_acl("acl-1", "vpc-1");
              first.associations.push_back({"aclassoc-1", "subnet-1"});
              first.associations.push_back({"aclassoc-2", "subnet-2"});
              e.insert_new("acl-1", first);
              NetworkAcl second = default_acl("acl-2", "vpc-2");
              second.associations.push_back({"aclassoc-9", "subnet-9"});
              e.insert_new("acl-2", second);
              NetworkAcl plain = t::acl("acl-3", "vpc-1");
              // Ingress first, the order in which create stores the catch-alls and not the entry
              // order. This lets a test see that the first entry change sorts the list.
              plain.entries = {final_entry(false), final_entry(true)};
              e.insert_new("acl-3", plain);
          }) {}

    // Returns a map by ACL ID, so two results can be compared to show that no ACL of the region
    // was added, removed or altered.
    std::map<std::string, NetworkAcl> all(const Region& region = east) const {
        return records_of<NetworkAcl>(*ledger, region);
    }
    // Looks in the east region only, and at() throws std::out_of_range for an ID that is not
    // there.
    NetworkAcl stored(const std::string& id) const { return all().at(id); }
    std::vector<AclAssociation> associations(const std::string& id) const {
        // The list is held in a local because stored() returns a new ACL on each call; begin and
        // end taken from two calls would belong to different containers.
        const auto list = stored(id).associations;
        return std::vector<AclAssociation>(list.begin(), list.end());
    }

    // Declared in the derived struct, so it is initialised after the base has set `ledger`. Each
    // fixture has its own sequential ID source, which is why tests can expect exact generated IDs.
    NetworkAcls acls{ledger, std::make_shared<ids::SequentialIds>()};
};

TEST(Ec2NetworkAclEntries, RequestsBecomeStoredEntriesOrAreRefusedAtTheFirstBadField) {
    const auto ports = std::make_pair<std::int64_t, std::int64_t>(80, 80);
    const auto bad_value = [](std::string message) {
        return Refusal{"InvalidParameterValue", std::move(message), 400};
    };
    const Refusal no_range{"MissingParameter", "The request must contain the parameter portRange",
                           400};
    struct Case {
        NewAclEntry sent;
        std::string protocol;  // stored; empty when refused
        bool ranged = false;   // stored with the sent range
        Refusal refused{};
    };
    // Accepted cases include both ends of the rule range, 1 and 32766, with 0 and 32767 refused on
    // either side. Several refused cases break more than one field to pin the order of checks:
    // rule 0 with "tcpx", "permit" and "x" reports only the rule number. A bad action is quoted in
    // lower case ("PERMIT" gives 'permit'), a bad protocol as sent. "+6" is kept as text and so is
    // not "6": its range -4 to 99999 is dropped, not refused.
    const std::vector<Case> cases{
        // Protocol forms: names become numbers in any letter case, numbers stay as sent.
        {request(1, "TCP", "ALLOW", "0.0.0.0/0", ports), "6", true},
        {request(32766, "udp", "Allow", "10.0.0.0/8", ports), "17", true},
        {request(100, "ICMP", "deny"), "1"},
        {request(100, "ALL"), "-1"},
        {request(100, "-1"), "-1"},
        {request(100, "58"), "58"},
        {request(100, "255"), "255"},
        {request(100, "+6", "allow", "10.0.0.0/8", ports), "+6"},
        {request(100, "006"), "006"},
        {request(100, "6", "allow", "10.0.0.0/8", ports), "6", true},
        {request(100, "17", "allow", "10.0.0.0/8", std::make_pair(0, 65535)), "17", true},
        // A range is dropped unchecked for any protocol but 6 and 17.
        {request(100, "-1", "allow", "10.0.0.0/8", std::make_pair(90, 1)), "-1"},
        {request(100, "icmp", "allow", "10.0.0.0/8", ports), "1"},
        {request(100, "+6", "allow", "10.0.0.0/8", std::make_pair(-4, 99999)), "+6"},
        // Refusals, in the order rule number, action, protocol, CIDR block, ports.
        {request(0, "tcpx", "permit", "x"), "", false,
         bad_value("Invalid value '0' for ruleNumber. Must be between 1 and 32766.")},
        {request(32767, "-1"), "", false,
         bad_value("Invalid value '32767' for ruleNumber. Must be between 1 and 32766.")},
        {request(-5, "-1"), "", false,
         bad_value("Invalid value '-5' for ruleNumber. Must be between 1 and 32766.")},
        {request(100, "tcpx", "PERMIT", "x"), "", false,
         bad_value("Invalid value 'permit' for ruleAction.")},
        {request(100, "TCPX", "allow", "x"), "", false,
         bad_value("Invalid value 'TCPX' for protocol.")},
        {request(100, "256"), "", false, bad_value("Invalid value '256' for protocol.")},
        {request(100, ""), "", false, bad_value("Invalid value '' for protocol.")},
        {request(100, "+"), "", false, bad_value("Invalid value '+' for protocol.")},
        {request(100, "++6"), "", false, bad_value("Invalid value '++6' for protocol.")},
        {request(100, "99999999999999999999"), "", false,
         bad_value("Invalid value '99999999999999999999' for protocol.")},
        {request(100, "tcp", "allow", "10.0.0.1/24"), "", false,
         bad_value("Value (10.0.0.1/24) for parameter cidrBlock is invalid. This is not a "
                   "valid CIDR block.")},
        {request(100, "tcp"), "", false, no_range},
        {request(100, "17"), "", false, no_range},
        {request(100, "tcp", "allow", "10.0.0.0/8", std::make_pair(80, 79)), "", false,
         bad_value("Invalid port range 80-79.")},
        {request(100, "udp", "allow", "10.0.0.0/8", std::make_pair(-1, 10)), "", false,
         bad_value("Invalid port range -1-10.")},
        {request(100, "6", "allow", "10.0.0.0/8", std::make_pair(0, 65536)), "", false,
         bad_value("Invalid port range 0-65536.")},
    };
    for (const auto& c : cases) {
        // Names the failing case by protocol and rule number, since the assertions are shared by
        // the whole table.
        SCOPED_TRACE(c.sent.protocol + " " + std::to_string(c.sent.rule_number));
        // An empty string can mark a refusal because no accepted entry stores one: an empty
        // protocol is itself refused.
        if (c.protocol.empty()) {
            EXPECT_EQ(refusal_of([&] { (void)entry_from(c.sent); }), c.refused);
            continue;
        }
        AclEntry expected;
        expected.rule_number = c.sent.rule_number;
        expected.protocol = c.protocol;
        // Compares the exact lower-case word, so an accepted case in this table must spell it
        // "deny"; "DENY" would be expected as an allow entry.
        expected.allow = c.sent.rule_action != "deny";
        expected.egress = c.sent.egress;
        // The dereference needs a block that parses, so each accepted case must carry a valid one.
        expected.cidr = *Cidr::parse(c.sent.cidr_block);
        // Left empty otherwise, even where a range was sent: protocol "-1" with 90 to 1 must come
        // back with no range.
        if (c.ranged) expected.port_range = c.sent.port_range;
        EXPECT_EQ(entry_from(c.sent), expected);
    }
    // The table sends ingress requests only, so the egress flag is checked separately here.
    AclEntry egress = entry_from(request(7, "-1", "deny", "0.0.0.0/0", std::nullopt, true));
    EXPECT_TRUE(egress.egress);
    EXPECT_FALSE(egress.allow);
}

TEST(Ec2NetworkAclEntries, CatchAllsRemovalAndTheEntryOrder) {
    AclEntry ingress = final_entry(false);
    AclEntry egress = final_entry(true);
    EXPECT_EQ(ingress.rule_number, 32767);
    EXPECT_EQ(ingress.protocol, "-1");
    EXPECT_FALSE(ingress.allow);
    EXPECT_EQ(ingress.cidr, (Cidr{0, 0}));
    EXPECT_FALSE(ingress.port_range);
    EXPECT_TRUE(egress.egress);
    // With the direction made equal, whole-entry equality proves that the two catch-alls differ in
    // nothing else.
    egress.egress = false;
    EXPECT_EQ(egress, ingress);

    std::vector<AclEntry> list{entry(100, false), entry(32767, false), entry(100, true),
                               entry(32767, true)};
    sort_entries(list);
    // Direction outranks the number: E32767 comes before I100.
    EXPECT_EQ(order_of(list), "E100 E32767 I100 I32767");
    // default_acl has to return its entries already in order, since nothing here sorts them.
    EXPECT_EQ(order_of(default_acl("acl-1", "vpc-1").entries), "E100 E32767 I100 I32767");

    const std::vector<AclEntry> mixed{entry(100, false), entry(200, true), entry(32767, false)};
    EXPECT_EQ(order_of(without_entry(mixed, 100, false)), "E200 I32767");
    // Sorting would give "E200 I100", so this result shows that removal leaves the others in
    // place. It also shows that 32767 can be removed at this level; the refusal belongs to
    // delete_entry.
    EXPECT_EQ(order_of(without_entry(mixed, 32767, false)), "I100 E200");
    // Rule 200 exists, but only for egress. Direction is part of the key, so asking for the
    // ingress one finds nothing.
    EXPECT_EQ(refusal_of([&] { (void)without_entry(mixed, 200, false); }),
              (Refusal{"InvalidNetworkAclEntry.NotFound",
                       "The network acl entry identified by 200 does not exist.", 400}));
}

TEST(Ec2NetworkAcls, CreateStoresTheCatchAllsIngressFirstInAnExistingVpc) {
    Fixture f;
    // Drops whatever seeding queued, so the later check sees only the event of this create.
    f.events.take();
    const NetworkAcl made = f.acls.create(east, "vpc-2", {{"Name", "web"}});
    EXPECT_EQ(made.id, "acl-00000000000000001");
    EXPECT_EQ(made.vpc_id, "vpc-2");
    EXPECT_FALSE(made.is_default);
    EXPECT_TRUE(made.associations.empty());
    // Vector equality includes order: ingress first, not yet the entry order.
    EXPECT_EQ(made.entries, (std::vector<AclEntry>{final_entry(false), final_entry(true)}));
    EXPECT_EQ(made.tags, (std::vector<Tag>{{"Name", "web"}}));
    // The returned ACL must equal the stored one in full, generated ID and tags included.
    EXPECT_EQ(f.stored(made.id), made);
    EXPECT_EQ(f.events.take(),
              (std::vector<nlohmann::json>{t::network_event("network-acl", made.id)}));

    const auto before = f.all();
    EXPECT_EQ(refusal_of([&] { (void)f.acls.create(east, "vpc-9", {}); }),
              (Refusal{"InvalidVpcID.NotFound", "The vpc ID 'vpc-9' does not exist", 404}));
    // vpc-1 exists in the east but not in the west, so a VPC is looked up in the request's region
    // alone.
    EXPECT_EQ(error_of([&] { (void)f.acls.create(west, "vpc-1", {}); }).code,
              "InvalidVpcID.NotFound");
    // Both refusals must leave no ACL in either region and publish no event.
    EXPECT_EQ(f.all(), before);
    EXPECT_TRUE(f.all(west).empty());
    EXPECT_TRUE(f.events.take().empty());
}

TEST(Ec2NetworkAcls, EntryChangesKeepTheEntryOrder) {
    Fixture f;
    const auto tcp = std::make_pair<std::int64_t, std::int64_t>(80, 80);
    struct Step {
        std::function<void(const NetworkAcls&)> change;
        std::string acl;
        std::string order;
    };
    // The steps share one fixture and build on each other, so each expected order includes the
    // effects of the earlier ones; moving or dropping a step changes those after it. For example,
    // E50 is created after E200 but lands in front of E100, and the later delete of egress 100
    // leaves E50 E200 while ingress 100 stays.
    const std::vector<Step> steps{
        // A new ACL lists its ingress catch-all first until an entry change sorts it.
        {[](const NetworkAcls&) {}, "acl-3", "I32767 E32767"},
        {[&](const NetworkAcls& a) {
             a.create_entry(east, request(100, "6", "allow", "0.0.0.0/0", tcp, false, "acl-3"));
         },
         "acl-3", "E32767 I100 I32767"},
        {[](const NetworkAcls& a) {
             a.create_entry(east, request(200, "-1", "allow", "10.0.0.0/8", {}, true));
         },
         "acl-1", "E100 E200 E32767 I100 I32767"},
        {[](const NetworkAcls& a) {
             a.create_entry(east, request(50, "-1", "allow", "10.0.0.0/8", {}, true));
         },
         "acl-1", "E50 E100 E200 E32767 I100 I32767"},
        // The same number in the other direction is another entry.
        {[](const NetworkAcls& a) { a.create_entry(east, request(50, "-1")); }, "acl-1",
         "E50 E100 E200 E32767 I50 I100 I32767"},
        // A delete keeps the others where they are, even out of order.
        {[](const NetworkAcls& a) { a.delete_entry(east, "acl-1", 100, true); }, "acl-1",
         "E50 E200 E32767 I50 I100 I32767"},
        {[](const NetworkAcls& a) { a.delete_entry(east, "acl-1", 50, false); }, "acl-1",
         "E50 E200 E32767 I100 I32767"},
        {[](const NetworkAcls& a) { a.replace_entry(east, request(100, "-1", "deny")); }, "acl-1",
         "E50 E200 E32767 I100 I32767"},
    };
    for (const auto& step : steps) {
        step.change(f.acls);
        // Reads the ACL back from the ledger after each step, so the order checked is the stored
        // one.
        EXPECT_EQ(order_of(f.stored(step.acl).entries), step.order);
    }

    // A replace takes the request whole, in the old entry's place.
    f.acls.replace_entry(
        east, request(200, "udp", "deny", "192.168.0.0/16", std::make_pair(53, 53), true));
    const auto entries = f.stored("acl-1").entries;
    EXPECT_EQ(order_of(entries), "E50 E200 E32767 I100 I32767");
    // The request's "udp" is stored as "17" and its "deny" as allow = false.
    AclEntry replaced = entry(200, true, "17", false);
    replaced.cidr = *Cidr::parse("192.168.0.0/16");
    replaced.port_range = std::make_pair(53, 53);
    EXPECT_EQ(entries[1], replaced);
}

TEST(Ec2NetworkAcls, RefusedEntryChangesLeaveTheAclsAsTheyWere) {
    Fixture f;
    // Gives acl-3 an ingress rule 100 and no egress one. The cases below collide with the first
    // and miss the second.
    f.acls.create_entry(
        east, request(100, "6", "allow", "0.0.0.0/0", std::make_pair(80, 80), false, "acl-3"));
    f.events.take();
    const auto before = f.all();
    const auto not_found = [](std::int64_t rule) {
        return Refusal{
            "InvalidNetworkAclEntry.NotFound",
            "The network acl entry identified by " + std::to_string(rule) + " does not exist.",
            400};
    };
    const Refusal catch_all{"InvalidParameterValue",
                            "Invalid value '32767' for ruleNumber. Must be between 1 and 32766.",
                            400};
    // The upper-case ID differs from the stored acl-3 in letter case alone and must not match it.
    const Refusal no_acl{"InvalidNetworkAclID.NotFound",
                         "The network ACL ID 'ACL-3' does not exist", 404};
    // Deleting rule 0 or -5 is reported as an entry not found, since a delete does not range-check
    // the number; 32767 alone gets the range message. The last case names both a bad protocol and
    // an absent ACL, and the protocol error wins.
    const struct {
        std::function<void()> change;
        Refusal refused;
    } cases[] = {
        {[&] {
             f.acls.create_entry(east,
                                 request(100, "-1", "deny", "10.0.0.0/8", {}, false, "acl-3"));
         },
         {"NetworkAclEntryAlreadyExists", "The network acl entry identified by 100 already exists.",
          400}},
        {[&] {
             f.acls.replace_entry(east,
                                  request(100, "-1", "deny", "10.0.0.0/8", {}, true, "acl-3"));
         },
         not_found(100)},
        {[&] { f.acls.delete_entry(east, "acl-3", 100, true); }, not_found(100)},
        {[&] { f.acls.delete_entry(east, "acl-3", 0, false); }, not_found(0)},
        {[&] { f.acls.delete_entry(east, "acl-3", -5, false); }, not_found(-5)},
        // No catch-all goes, in either direction.
        {[&] { f.acls.delete_entry(east, "acl-3", 32767, false); }, catch_all},
        {[&] { f.acls.delete_entry(east, "acl-3", 32767, true); }, catch_all},
        {[&] {
             f.acls.replace_entry(east,
                                  request(32767, "-1", "allow", "0.0.0.0/0", {}, false, "acl-3"));
         },
         catch_all},
        // IDs match exactly, in the request's region only.
        {[&] { f.acls.delete_entry(east, "ACL-3", 100, false); }, no_acl},
        {[&] {
             f.acls.create_entry(east, request(5, "-1", "allow", "10.0.0.0/8", {}, false, "ACL-3"));
         },
         no_acl},
        {[&] { f.acls.delete_entry(west, "acl-3", 100, false); },
         {"InvalidNetworkAclID.NotFound", "The network ACL ID 'acl-3' does not exist", 404}},
        // The entry is judged before the ACL is looked for.
        {[&] {
             f.acls.create_entry(east,
                                 request(5, "tcpx", "allow", "10.0.0.0/8", {}, false, "acl-9"));
         },
         {"InvalidParameterValue", "Invalid value 'tcpx' for protocol.", 400}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of(c.change), c.refused);
        // Compared after each case, so a stray change is pinned to the request that made it.
        EXPECT_EQ(f.all(), before);
    }
    // Replacing an entry by an equal one succeeds and changes nothing.
    f.acls.replace_entry(
        east, request(100, "tcp", "ALLOW", "0.0.0.0/0", std::make_pair(80, 80), false, "acl-3"));
    // "tcp" and "ALLOW" are stored as "6" and allow, so the request equals the entry made at the
    // start. The event queue has not been drained since then, so its being empty covers the
    // refusals as well as this replace.
    EXPECT_EQ(f.all(), before);
    EXPECT_TRUE(f.events.take().empty());
}

TEST(Ec2NetworkAcls, AssociationsMoveUnderNewIdsWithinTheirVpc) {
    Fixture f;
    f.events.take();
    const auto before = f.all();
    // The first case names neither an existing association nor an existing ACL, and the ACL error
    // is the one reported. In the last, both exist, but aclassoc-9 belongs to an ACL of vpc-2 and
    // acl-3 to vpc-1.
    const struct {
        std::string association;
        std::string acl;
        Refusal refused;
    } refusals[] = {
        // The target is looked for first, then the association, then the VPCs.
        {"aclassoc-8",
         "acl-8",
         {"InvalidNetworkAclID.NotFound", "The network ACL ID 'acl-8' does not exist", 404}},
        {"aclassoc-8",
         "acl-3",
         {"InvalidAssociationID.NotFound", "The association ID 'aclassoc-8' does not exist", 404}},
        {"ACLASSOC-1",
         "acl-3",
         {"InvalidAssociationID.NotFound", "The association ID 'ACLASSOC-1' does not exist", 404}},
        {"aclassoc-9",
         "acl-3",
         {"InvalidParameterValue", "Network ACL acl-3 belongs to a different VPC", 400}},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(refusal_of([&] { (void)f.acls.replace_association(east, c.association, c.acl); }),
                  c.refused);
        EXPECT_EQ(f.all(), before);
    }
    EXPECT_TRUE(f.events.take().empty());

    const auto moved = f.acls.replace_association(east, "aclassoc-1", "acl-3");
    // Each refused request drew an ID before the ledger and dropped it.
    EXPECT_EQ(moved, "aclassoc-00000000000000005");
    // The subnet leaves the old ACL in the same change that adds it to the new one, so it is never
    // listed in both.
    EXPECT_EQ(f.associations("acl-1"), (std::vector<AclAssociation>{{"aclassoc-2", "subnet-2"}}));
    EXPECT_EQ(f.associations("acl-3"), (std::vector<AclAssociation>{{moved, "subnet-1"}}));
    // A move alters two ACLs and publishes one event for each.
    EXPECT_EQ(f.events.take(),
              (std::vector<nlohmann::json>{t::network_event("network-acl", "acl-1"),
                                           t::network_event("network-acl", "acl-3")}));
    // The old association ID is dead once its subnet has moved; later calls must use the returned
    // one.
    EXPECT_EQ(error_of([&] { (void)f.acls.replace_association(east, "aclassoc-1", "acl-1"); }).code,
              "InvalidAssociationID.NotFound");

    // Into the ACL that holds it: one association for the subnet, new ID, at the end.
    const auto again = f.acls.replace_association(east, "aclassoc-2", "acl-1");
    // The ID changes even when the subnet stays in the same ACL.
    EXPECT_NE(again, "aclassoc-2");
    f.acls.replace_association(east, moved, "acl-1");
    const auto back = f.associations("acl-1");
    // An ASSERT, not an EXPECT, because the indexing below would read past the end of a shorter
    // list.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], (AclAssociation{again, "subnet-2"}));
    // Checks the subnet alone, as the ID returned by the second move was not kept. subnet-1 comes
    // last because it was appended after subnet-2.
    EXPECT_EQ(back[1].subnet_id, "subnet-1");
    EXPECT_TRUE(f.associations("acl-3").empty());
}

TEST(Ec2NetworkAcls, OnlyAnUnusedAclThatIsNotDefaultIsDeleted) {
    Fixture f;
    // Puts a subnet in acl-3, so that a plain ACL in use is available to refuse.
    const auto moved = f.acls.replace_association(east, "aclassoc-1", "acl-3");
    f.events.take();
    const auto before = f.all();
    // acl-1 still holds subnet-2, yet it is refused as a default ACL: that check comes before the
    // one for subnets.
    const struct {
        std::string acl;
        Refusal refused;
    } refusals[] = {
        {"acl-9",
         {"InvalidNetworkAclID.NotFound", "The network ACL ID 'acl-9' does not exist", 404}},
        {"acl-1", {"InvalidParameterValue", "cannot delete default network ACL acl-1", 400}},
        {"acl-3",
         {"DependencyViolation", "The networkAcl 'acl-3' has dependencies and cannot be deleted.",
          400}},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(refusal_of([&] { f.acls.remove(east, c.acl); }), c.refused);
        EXPECT_EQ(f.all(), before);
    }
    // A default ACL stays even without subnets.
    f.ledger->update(east, [](Editor& e) {
        // The predicate accepts every association, leaving acl-2 empty. Only its default flag can
        // then cause the refusal.
        erase_if(e.edit<NetworkAcl>("acl-2").associations,
                 [](const AclAssociation&) { return true; });
    });
    EXPECT_EQ(error_of([&] { f.acls.remove(east, "acl-2"); }).code, "InvalidParameterValue");

    // Moving subnet-1 back leaves acl-3 without subnets, which is what lets the delete below
    // succeed.
    f.acls.replace_association(east, moved, "acl-1");
    // Discards the events of the direct edit and the move, so that the last check sees the
    // deletion alone.
    f.events.take();
    f.acls.remove(east, "acl-3");
    EXPECT_EQ(f.all().count("acl-3"), 0u);
    EXPECT_EQ(f.events.take(),
              (std::vector<nlohmann::json>{t::network_event("network-acl", "acl-3", true)}));
}

}  // namespace
}  // namespace quoravin::services::ec2::acls
