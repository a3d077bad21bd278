/*
 * Gives a pair of regions one canonical order and turns partition snapshots and healing results
 * into JSON objects for operators.
 */
#include "models/partition.hpp"

#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "models/error.hpp"

namespace quoravin::models::partition {

RegionPair::RegionPair(Region x, Region y) {
    if (x == y) {
        throw AwsError("SameRegion", "A partition requires two different regions", 400);
    }
    // The defaulted comparisons go member by member, so (x, y) and (y, x) are equal only because
    // of this swap: us-west-2 with eu-west-1 is stored as eu-west-1, us-west-2.
    if (y < x) std::swap(x, y);
    first_ = std::move(x);
    second_ = std::move(y);
}

const char* mode_name(PartitionMode mode) { return mode == PartitionMode::Hold ? "hold" : "drop"; }

void to_json(nlohmann::json& j, const Partition& partition) {
    j = nlohmann::json::object();
    j["a"] = partition.a.name();
    j["b"] = partition.b.name();
    j["blocked_requests"] = partition.blocked_requests;
    j["created_at"] = date_time::rfc3339(partition.created_at);
    j["dropped"] = partition.dropped;
    j["held"] = partition.held;
    j["mode"] = mode_name(partition.mode);
}

void to_json(nlohmann::json& j, const Healed& healed) {
    j = nlohmann::json::object();
    j["dropped"] = healed.dropped;
    j["released"] = healed.released;
}

}  // namespace quoravin::models::partition
