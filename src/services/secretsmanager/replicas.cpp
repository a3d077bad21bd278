// The replication operations of SecretsManager: CreateSecret with replica regions,
// ReplicateSecretToRegions, RemoveRegionsFromReplication and StopReplicationToReplica, and the
// live statuses their replies show. The copies themselves are made by the replication step of
// every change (replication.hpp).
#include <re2/re2.h>

#include <algorithm>

#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/readers.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using engine::Settle;
using models::aws::json_members::Members;
using nlohmann::json;

constexpr std::size_t max_replica_regions = 10;

// A region name: two letters, one or more words, a number ("us-east-1").
bool region_name(const std::string& region) {
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_max_mem(1 << 20);
        return RE2(R"([a-z]{2}(?:-[a-z]+)+-\d+)", options);
    }();
    return RE2::FullMatch(region, pattern);
}

const json& region_list(const json& body, const char* member) {
    const auto found = body.find(member);
    if (found == body.end() || !found->is_array()) {
        throw errors::invalid_parameter(std::string(member) + " is required");
    }
    if (found->empty() || found->size() > max_replica_regions) {
        throw errors::invalid_parameter("Specify 1 to 10 replica regions");
    }
    return *found;
}

bool lists(const std::vector<std::string>& regions, const std::string& region) {
    return std::find(regions.begin(), regions.end(), region) != regions.end();
}

}  // namespace

json SecretsManager::replicate(Book::Change& change, const std::string& region, std::string_view id,
                               const json& body) const {
    const auto [key, secret, entry] = resolve(change.state(), region, id);
    if (secret->deleted) throw errors::scheduled_for_deletion();
    if (secret->primary_region) {
        throw errors::invalid_request("A replica cannot replicate to other regions");
    }
    const auto& entries = region_list(body, "AddReplicaRegions");
    const bool force = optional_bool(body, "ForceOverwriteReplicaSecret").value_or(false);
    std::vector<std::string> accepted;
    for (const auto& added : entries) {
        if (added.is_object() && added.contains("KmsKeyId")) {
            throw AwsError("UnsupportedOperation", "Custom KMS keys are not supported", 400);
        }
        auto target = required_text(added, "Region");
        if (target == key.first || !region_name(target) || lists(accepted, target)) {
            throw errors::invalid_parameter("Invalid or duplicate replica region");
        }
        if (const auto there = change.secret(Key{target, key.second})) {
            const bool ours = there->primary_region ? *there->primary_region == key.first
                                                    : force && there->replica_regions.empty();
            if (!ours) {
                throw AwsError("ResourceExistsException",
                               "A secret already exists in the replica region", 400);
            }
        }
        accepted.push_back(std::move(target));
    }
    auto updated = std::make_shared<Secret>(*secret);
    for (auto& target : accepted) {
        if (!lists(updated->replica_regions, target)) updated->replica_regions.push_back(target);
    }
    auto out = replication_result(*updated);
    if (updated->replica_regions != secret->replica_regions) change.put(key, std::move(updated));
    return out;
}

std::optional<json> SecretsManager::replication_operation(const std::string& region,
                                                          std::string_view operation,
                                                          const json& body) {
    const bool add = operation == "ReplicateSecretToRegions";
    const bool remove = operation == "RemoveRegionsFromReplication";
    const bool stop = operation == "StopReplicationToReplica";
    if (!add && !remove && !stop) return std::nullopt;
    const auto id = required_text(body, "SecretId");
    auto out = transaction(
        [&](Book::Change& change, double) -> json {
            if (add) return replicate(change, region, id, body);
            const auto [key, secret, entry] = resolve(change.state(), region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            auto updated = std::make_shared<Secret>(*secret);
            if (stop) {
                if (!secret->primary_region)
                    throw errors::invalid_request("Secret is not a replica");
                updated->primary_region.reset();
                change.put(key, updated);
                return updated->identity();
            }
            if (secret->primary_region) {
                throw errors::invalid_request("Only primary secrets can remove replicas");
            }
            const auto& named = region_list(body, "RemoveReplicaRegions");
            if (!std::all_of(named.begin(), named.end(),
                             [](const json& one) { return one.is_string(); })) {
                throw errors::invalid_parameter("Replica regions must be strings");
            }
            for (const auto& one : named) {
                if (!lists(secret->replica_regions, one.get<std::string>())) {
                    throw errors::invalid_parameter("Region is not a replica");
                }
            }
            for (const auto& one : named) {
                const auto target = one.get<std::string>();
                std::erase(updated->replica_regions, target);
                updated->replica_status.erase(target);
            }
            auto reply = replication_result(*updated);
            change.put(key, std::move(updated));
            // A promoted replica whose detachment is still pending is its own secret now.
            for (const auto& one : named) {
                const Key target{one.get<std::string>(), key.second};
                const auto there = change.secret(target);
                if (there && there->primary_region == key.first) change.remove(target);
            }
            return reply;
        },
        Settle::record_or_reads);
    return replication_response(region, std::move(out));
}

json SecretsManager::create_with_replicas(const std::string& region,
                                          const models::secretsmanager::CreateSecret& request,
                                          const json& body,
                                          const std::optional<std::string>& kms_key_id,
                                          const models::caller::Caller& caller) {
    const auto* replicas = Members(body, errors::member_rules).find("AddReplicaRegions");
    if (replicas == nullptr || replicas->is_null()) {
        if (optional_bool(body, "ForceOverwriteReplicaSecret").value_or(false)) {
            throw errors::invalid_parameter(
                "ForceOverwriteReplicaSecret requires AddReplicaRegions");
        }
        return create(region, request, kms_key_id, caller);
    }
    // The secret and its replica regions are one change: a refused replication takes the
    // creation back with it.
    auto out =
        create_then(region, request, kms_key_id, caller, [&](Book::Change& change, json& reply) {
            const auto arn = reply["ARN"].get<std::string>();
            reply["ReplicationStatus"] =
                std::move(replicate(change, region, arn, body)["ReplicationStatus"]);
        });
    return replication_response(region, std::move(out));
}

json SecretsManager::replication_response(const std::string& region, json reply) {
    if (!reply.contains("ReplicationStatus")) return reply;
    const auto arn = reply["ARN"].get<std::string>();
    reply["ReplicationStatus"] = state_.read([&](const Book::State& state, const Book&) {
        return std::move(
            replication_result(*resolve(state, region, arn).secret)["ReplicationStatus"]);
    });
    return reply;
}

}  // namespace quoravin::services::secretsmanager
