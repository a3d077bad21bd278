// PublicRecords: how the load balancers read the public hosted zones when a Host header names
// something other than a balancer's own DNS name. Implemented by Route 53's hosted zones and
// attached at assembly with Elbv2::with_hosted_zones; until then no zone holds any name. Safe for
// concurrent calls; never called while ELBv2 holds its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::invocation {

// What the balancers read of a record set.
struct PublicRecord {
    std::string type;
    std::vector<std::string> values;
    struct Alias {
        std::string hosted_zone_id;
        std::string dns_name;
    };
    std::optional<Alias> alias;
    // What answer selection reads: the failover role, the health check, and whether the alias
    // evaluates its target's health.
    struct Policy {
        std::optional<std::string> failover;
        std::optional<std::string> health_check_id;
        bool evaluate_target_health = false;
    };
    Policy policy{};
};

class PublicRecords {
  public:
    virtual ~PublicRecords() = default;
    // The record sets at `name` (a normalised DNS name: lower case, one trailing dot) in the
    // public zone that holds it, or none when no public zone does. May throw an AwsError when
    // the records cannot be read.
    // A number that changes whenever the records answered may have changed, for readers that
    // keep verdicts between calls; none when the source offers no such number.
    virtual std::optional<std::uint64_t> generation() const { return std::nullopt; }
    virtual std::optional<std::vector<PublicRecord>> public_records_checked(
        std::string_view name) const = 0;
    // The record sets that answer a query once routing policies (failover, weights, health)
    // are applied.
    virtual std::vector<PublicRecord> select_records(
        const std::vector<PublicRecord>& records) const = 0;
};

}  // namespace quoravin::services::invocation
