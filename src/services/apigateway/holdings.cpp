/*
 * Keeps running totals of template bytes, deployments and deployment bytes for the account and for
 * each owner, and refuses growth past a bound. Sizes come from walking a resource tree; admit
 * compares them with the limits and throws, while move books them without checking. Templates take
 * two calls, check_templates before the live tree changes and settle_templates after it, whereas
 * deploy does both steps itself. Each API and deployment remembers what it was counted at, which
 * undeploy and drop rely on to give it back.
 */
#include "services/apigateway/holdings.hpp"

#include <optional>

#include "models/json/footprint.hpp"
#include "services/apigateway/apis.hpp"
#include "services/apigateway/matching.hpp"
#include "services/apigateway/methods.hpp"

namespace quoravin::services::apigateway {

namespace {

using models::apigateway::Api;
using models::apigateway::Deployment;
using models::apigateway::ResourceMap;
using models::json::footprint;
using models::json::member_footprint;

// A tree node of a std::map beyond its key and value: links, colour, allocation.
constexpr std::size_t map_node = 48;
// An index entry of a resource: its pointer in a list and its share of the hash table.
constexpr std::size_t index_entry = 64;

std::size_t responses_footprint(const std::map<std::string, nlohmann::json>& responses) {
    std::size_t total = 0;
    for (const auto& [code, record] : responses) total += map_node + member_footprint(code, record);
    return total;
}

std::string bytes_text(std::size_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

std::size_t tree_template_bytes(const ResourceMap& tree) {
    std::size_t total = 0;
    for (const auto& [id, resource] : tree) {
        for (const auto& [name, method] : resource.methods)
            total += methods::template_bytes(method);
    }
    return total;
}

std::size_t tree_footprint(const ResourceMap& tree) {
    std::size_t total = 0;
    for (const auto& [id, resource] : tree) {
        // The index entry is charged here although the index may not exist yet: deploy measures
        // the tree before building one.
        total += map_node + index_entry + member_footprint(id, resource.record);
        for (const auto& [name, method] : resource.methods) {
            total += map_node + member_footprint(name, method.record);
            // The integration sits inside the method rather than in a map, so no node is added for
            // it.
            if (method.integration) total += footprint(*method.integration);
            total += responses_footprint(method.method_responses);
            total += responses_footprint(method.integration_responses);
        }
    }
    return total;
}

void Holdings::admit(const std::string& owner, const Counts& added, const Counts& removed) const {
    const auto found = owners_.find(owner);
    const auto held = found == owners_.end() ? Counts{} : found->second;
    // Empty means no refusal, true means the account's bound is passed, false the owner's share.
    // Callers therefore test whether a value is present, then read it to word the message. The
    // account is tried first and is the one named when both are passed.
    const auto past = [&](std::size_t Counts::*count, std::size_t bound) -> std::optional<bool> {
        // A change that shrinks a count or leaves it level passes even when the total already
        // stands above the bound. This also keeps the unsigned subtraction below from wrapping.
        if (added.*count <= removed.*count) return std::nullopt;
        const auto more = added.*count - removed.*count;
        if (account_.*count + more > bound) return true;
        // With the default 10,000 deployments the share is 2,500: an owner holding 2,500 is
        // refused one more, while one holding 2,499 is let through.
        if (held.*count + more > bound / shares) return false;
        return std::nullopt;
    };
    const auto whose = [](bool account) {
        return std::string(account ? "the account's REST APIs"
                                   : "the REST APIs one principal created");
    };
    if (const auto account = past(&Counts::template_bytes, limits_.template_bytes)) {
        throw limit_exceeded(
            "Mapping templates of " + whose(*account) + " are limited to " +
            bytes_text(*account ? limits_.template_bytes : limits_.template_bytes / shares) +
            " together");
    }
    if (const auto account = past(&Counts::deployments, limits_.deployments)) {
        throw limit_exceeded(
            "Too many deployments of " + whose(*account) + "; the limit is " +
            std::to_string(*account ? limits_.deployments : limits_.deployments / shares));
    }
    if (const auto account = past(&Counts::deployment_bytes, limits_.deployment_bytes)) {
        throw limit_exceeded(
            "Deployments of " + whose(*account) + " are limited to " +
            bytes_text(*account ? limits_.deployment_bytes : limits_.deployment_bytes / shares) +
            " together");
    }
}

void Holdings::move(const std::string& owner, const Counts& added, const Counts& removed) {
    auto& held = owners_[owner];
    // The owner and the account get the same change, so the account stays the sum of its owners.
    // Adding comes before subtracting: 100 held, 30 added and 50 removed goes through 130 to 80.
    for (auto* counts : {&held, &account_}) {
        counts->template_bytes =
            counts->template_bytes + added.template_bytes - removed.template_bytes;
        counts->deployments = counts->deployments + added.deployments - removed.deployments;
        counts->deployment_bytes =
            counts->deployment_bytes + added.deployment_bytes - removed.deployment_bytes;
    }
    // An owner with nothing left loses its entry, which admit reads as zero counts. The reference
    // held is dead after the erase.
    if (held.template_bytes == 0 && held.deployments == 0 && held.deployment_bytes == 0) {
        owners_.erase(owner);
    }
}

void Holdings::check_templates(const Api& api, std::size_t bytes) const {
    // The tree's old count is passed as removed, so only growth is judged: going from 300 to 500
    // bytes asks for 200 more.
    admit(api.owner, {.template_bytes = bytes}, {.template_bytes = api.template_bytes});
}

void Holdings::settle_templates(Api& api) {
    const auto bytes = tree_template_bytes(api.resources());
    move(api.owner, {.template_bytes = bytes}, {.template_bytes = api.template_bytes});
    // Set after move, which needs the previous figure to take it off the totals.
    api.template_bytes = bytes;
}

void Holdings::deploy(Api& api, const std::string& id, nlohmann::json record) {
    Deployment deployment{std::move(record), api.share(), nullptr};
    const Deployment* same_tree = nullptr;
    for (const auto& [held_id, held] : api.deployments) {
        // Compares which tree is held, not what it contains: equal trees in separate copies are
        // each counted.
        if (held.resources == deployment.resources) same_tree = &held;
    }
    const auto tree_bytes = same_tree != nullptr ? 0 : tree_footprint(*deployment.resources);
    const Counts added{
        .deployments = 1,
        .deployment_bytes = map_node + member_footprint(id, deployment.record) + tree_bytes};
    // Throws before the index is built or anything is stored, so a refused deployment leaves the
    // API and the totals as they were.
    admit(api.owner, added, {});
    deployment.index =
        same_tree != nullptr ? same_tree->index : matching::index(*deployment.resources);
    deployment.counted_bytes = added.deployment_bytes;
    // Marks the one deployment whose counted bytes include the tree; undeploy hands this mark on.
    deployment.counts_tree = same_tree == nullptr;
    api.deployments.emplace(id, std::move(deployment));
    move(api.owner, added, {});
}

void Holdings::undeploy(Api& api, const std::string& id) {
    const auto found = api.deployments.find(id);
    auto counted = found->second.counted_bytes;
    if (found->second.counts_tree) {
        // Another deployment of the same tree now counts it.
        for (auto& [held_id, held] : api.deployments) {
            if (held_id == id || held.resources != found->second.resources) continue;
            const auto tree_bytes = tree_footprint(*held.resources);
            held.counted_bytes += tree_bytes;
            held.counts_tree = true;
            // Say this deployment counted 1,200 bytes, 1,000 of them the tree, and its heir 150.
            // The heir rises to 1,150 and only 200 are given back, as the tree stays in memory.
            counted -= tree_bytes;
            break;
        }
    }
    // Comes after the handover, which still reads the entry through found.
    api.deployments.erase(found);
    move(api.owner, {}, {.deployments = 1, .deployment_bytes = counted});
}

void Holdings::drop(const Api& api) {
    Counts removed{.template_bytes = api.template_bytes};
    for (const auto& [id, deployment] : api.deployments) {
        ++removed.deployments;
        // Summing the counted bytes takes each shared tree once, since one deployment carries it.
        removed.deployment_bytes += deployment.counted_bytes;
    }
    move(api.owner, {}, removed);
}

}  // namespace quoravin::services::apigateway
