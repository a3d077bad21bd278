// Small EC2 records and an event recorder for the tests of the EC2 ledger, tags and describes.
// Test-only; not shared between threads.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/ec2/cidr.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ids/id_source.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::test_support::ec2 {

namespace ledger = services::ec2::ledger;
using models::tag::Tag;

// Builds ledger records with fixed, predictable fields, and turns journalled resource events into
// JSON arrays that tests compare with expected ones. The builders only return values; a test has
// to insert them into a ledger itself. The recorder sees ledger changes once its hub observes that
// ledger, and its output has the same four-element shape as the expected-event helpers produce.
// The account id here goes into both the recorder and the expected ARNs, so the two sides agree.
inline const std::string ec2_account = "123456789012";

inline models::ec2::cidr::Cidr block(std::uint32_t a, std::uint32_t b, std::uint8_t prefix) {
    return {(10U << 24) | (a << 16) | (b << 8), prefix};
}

inline ledger::Vpc vpc(std::string id, std::vector<Tag> tags = {}) {
    ledger::Vpc v;
    v.id = std::move(id);
    v.cidr = block(0, 0, 16);
    // Reads v.id because the parameter has already been moved from; the other builders that derive
    // text from an id do the same.
    v.cidr_association_id = "vpc-cidr-assoc-" + v.id;
    v.instance_tenancy = "default";
    v.enable_dns_support = true;
    v.tags = std::move(tags);
    return v;
}

inline ledger::Subnet subnet(std::string id, std::string vpc_id, std::vector<Tag> tags = {}) {
    ledger::Subnet s;
    s.id = std::move(id);
    s.vpc_id = std::move(vpc_id);
    s.availability_zone = "us-east-1a";
    s.cidr = block(0, 1, 24);
    // A /24 has 256 addresses, and AWS reserves five in each subnet: 256 - 5 = 251.
    s.available_ip_address_count = 251;
    s.tags = std::move(tags);
    return s;
}

// The name follows the id, so groups with different ids get different names: "sg-1" is named
// "g-sg-1".
inline ledger::SecurityGroup group(std::string id, std::string vpc_id, std::vector<Tag> tags = {}) {
    ledger::SecurityGroup g;
    g.id = std::move(id);
    g.name = "g-" + g.id;
    g.description = "group";
    g.vpc_id = std::move(vpc_id);
    g.tags = std::move(tags);
    return g;
}

inline ledger::NetworkAcl acl(std::string id, std::string vpc_id) {
    ledger::NetworkAcl a;
    a.id = std::move(id);
    a.vpc_id = std::move(vpc_id);
    return a;
}

inline ledger::RouteTable route_table(std::string id, std::string vpc_id) {
    ledger::RouteTable r;
    r.id = std::move(id);
    r.vpc_id = std::move(vpc_id);
    return r;
}

// Pass std::nullopt for a gateway attached to no VPC.
inline ledger::InternetGateway gateway(std::string id, std::optional<std::string> attached_vpc,
                                       std::vector<Tag> tags = {}) {
    ledger::InternetGateway g;
    g.id = std::move(id);
    g.attached_vpc = std::move(attached_vpc);
    g.tags = std::move(tags);
    return g;
}

// Makes the record directly, with no launch behind it. Each instance gets a reservation of its
// own, "r-i-1" for "i-1", and the zone equals the one subnet() sets.
inline ledger::Instance instance(std::string id, std::string subnet_id, std::string vpc_id,
                                 ledger::InstanceState state = ledger::InstanceState::pending,
                                 std::vector<Tag> tags = {}) {
    ledger::Instance i;
    i.id = std::move(id);
    i.reservation_id = "r-" + i.id;
    i.image_id = "ami-debian";
    i.instance_type = "t3.micro";
    i.architecture = "x86_64";
    i.subnet_id = std::move(subnet_id);
    i.vpc_id = std::move(vpc_id);
    i.availability_zone = "us-east-1a";
    i.state = state;
    i.tags = std::move(tags);
    return i;
}

// The name comes first and the id second, unlike the other builders; both are strings, so a swap
// still compiles.
inline ledger::KeyPair key_pair(std::string name, std::string id) {
    ledger::KeyPair k;
    k.key_name = std::move(name);
    k.key_pair_id = std::move(id);
    k.fingerprint = "fp";
    k.public_key = "ssh-ed25519 AAAA";
    k.key_type = models::ec2::keys::KeyKind::ed25519;
    return k;
}

// An observability hub over a memory journal, and the resource events it has recorded.
struct Ec2Events {
    Ec2Events()
        : journal(services::observability::journal::Journal::memory(ec2_account, 100'000'000)),
          hub(services::observability::Observability::create(
              models::config::ObservabilityConfig{}, ec2_account,
              RegionCatalog({Region("us-east-1"), Region("us-west-2")}),
              std::make_shared<services::clock::ManualClock>(),
              std::make_shared<services::ids::SequentialIds>(), journal)) {}

    // Each new event as [detail-type, resource ARN, detail], oldest first.
    std::vector<nlohmann::json> take() {
        // Must precede the read, so that what the hub delivers now is among the records scanned
        // below.
        hub->deliver_due();
        std::vector<nlohmann::json> out;
        for (const auto& record : journal->reads().records()) {
            // Expects ascending sequences above 0, because seen moves forward inside the loop and
            // a lower number arriving later would be skipped.
            if (record->kind == "resource" && record->sequence > seen) {
                const auto& p = record->payload;
                // Four elements: source, detail-type, first resource and detail. The payload must
                // hold all of them, as a const JSON lookup does not tolerate a missing key.
                out.push_back({p["source"], p["detail-type"], p["resources"][0], p["detail"]});
            }
            // Advances past records of other kinds too. With seen at 4, a resource record 5 and
            // another kind at 6 yield one event and leave seen at 6, so the next call starts after
            // both.
            seen = std::max(seen, record->sequence);
        }
        return out;
    }

    // Declared before hub, whose creation in the constructor uses it.
    std::shared_ptr<services::observability::journal::Journal> journal;
    std::shared_ptr<services::observability::Observability> hub;
    std::uint64_t seen = 0;
};

// arn("subnet", "subnet-1") gives "arn:aws:ec2:us-east-1:123456789012:subnet/subnet-1".
inline std::string arn(const std::string& kind, const std::string& key,
                       const std::string& region = "us-east-1") {
    return "arn:aws:ec2:" + region + ":" + ec2_account + ":" + kind + "/" + key;
}

inline nlohmann::json network_event(const std::string& kind, const std::string& key,
                                    bool deleted = false) {
    // The outer braces become a JSON array and the doubled inner ones an object, here {"status":
    // "updated"} unless deleted is set. The ARN takes the default region, so this matches
    // us-east-1 events only.
    return {"quoravin.ec2",
            "Network Configuration Changed",
            arn(kind, key),
            {{"status", deleted ? "deleted" : "updated"}}};
}

// The id appears both in the ARN and in the detail, and the state text is used exactly as given.
inline nlohmann::json state_event(const std::string& id, const std::string& state) {
    return {"aws.ec2",
            "EC2 Instance State-change Notification",
            arn("instance", id),
            {{"instance-id", id}, {"state", state}}};
}

}  // namespace quoravin::test_support::ec2
