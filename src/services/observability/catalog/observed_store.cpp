/*
 * Compares digests of the document being saved with those of the last one loaded or saved, and
 * turns the difference into hub notifications grouped by region. Loads set the base of that
 * comparison through remember; save writes, compares and moves the base under state_mutex_, then
 * hands the changed ARNs to report once the lock is released. The store and its hub are tied only
 * by a weak pointer, so a store may outlive the hub.
 */
#include "services/observability/catalog/observed_store.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "models/aws/arn.hpp"
#include "services/context/context.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::observability::catalog {

namespace {

ResourceDigests digests_of(const nlohmann::json& document) {
    ResourceDigests digests;
    resource_digests::visit(document, digests, 0);
    return digests;
}

std::optional<Region> configured(const RegionCatalog& regions, const std::string& name) {
    const auto& all = regions.regions();
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const Region& region) { return region.name() == name; });
    if (it == all.end()) return std::nullopt;
    return *it;
}

}  // namespace

ObservedStore::ObservedStore(std::shared_ptr<clients::catalog::SnapshotStore> inner,
                             std::string name)
    : inner_(std::move(inner)), name_(std::move(name)) {}

ObservedStore& ObservedStore::with_observability(std::weak_ptr<const Observability> hub) {
    hub_ = std::move(hub);
    return *this;
}

bool ObservedStore::encrypted() const { return inner_->encrypted(); }

std::optional<nlohmann::json> ObservedStore::load() { return remember(inner_->load()); }

std::optional<nlohmann::json> ObservedStore::load_noting_repeats(
    std::vector<std::string>& repeated) {
    return remember(inner_->load_noting_repeats(repeated));
}

std::optional<nlohmann::json> ObservedStore::remember(std::optional<nlohmann::json> document) {
    if (document) {
        // Digests are computed before the lock is taken, so hashing a large document does not hold
        // up a save. An empty load leaves the earlier base in place.
        auto digest = digest_of(*document);
        auto resources = digests_of(*document);
        std::lock_guard lock(state_mutex_);
        document_ = digest;
        resources_ = std::move(resources);
    }
    return document;
}

void ObservedStore::save(const nlohmann::json& state) {
    const auto digest = digest_of(state);
    auto resources = digests_of(state);
    std::vector<std::string> changed;
    {
        std::lock_guard lock(state_mutex_);
        // Must come before the base moves: if it throws, document_ and resources_ still describe
        // the last stored document, and a retry is reported in full.
        inner_->save(state);
        // With no base yet, document_ is empty and equals no digest, so a first save lists its
        // resources as added.
        if (document_ == digest) {
            resources_ = std::move(resources);
            return;
        }
        for (const auto& [arn, resource] : resources) {
            auto before = resources_.find(arn);
            if (before == resources_.end() || before->second != resource) changed.push_back(arn);
        }
        // Going from a, m to an edited m plus z gives m, z, a. Both loops need the old resources_,
        // so it is replaced only afterwards.
        for (const auto& [arn, resource] : resources_) {
            if (!resources.contains(arn)) changed.push_back(arn);
        }
        resources_ = std::move(resources);
        document_ = digest;
    }
    report(changed);
}

// Queues one notification per region of the changed resources, or one without resources when
// the change touched none.
void ObservedStore::report(const std::vector<std::string>& changed) const {
    auto hub = observer();
    if (!hub) hub = hub_.lock();
    // The base has already moved, so a change dropped here for want of a hub is not reported by a
    // later save.
    if (!hub) return;

    std::map<std::string, std::pair<Region, std::vector<std::string>>> groups;
    for (const auto& arn : changed) {
        auto text = std::string(models::aws::arn_region(arn));
        auto region = configured(hub->regions(), text);
        // ARNs in an unconfigured region are neither named nor counted as omitted; if no others
        // changed, the fallback below sends one notification without resources.
        if (!region) continue;
        groups.try_emplace(text, *region, std::vector<std::string>{})
            .first->second.second.push_back(arn);
    }
    if (groups.empty()) {
        auto region = configured(hub->regions(), context().region);
        groups.emplace("", std::pair{region.value_or(Region(hub->config().history_region)),
                                     std::vector<std::string>{}});
    }
    for (auto& [text, group] : groups) {
        auto& [region, arns] = group;
        std::uint64_t omitted = 0;
        // With 40 ARNs in one region, 32 are kept and omitted is 8.
        if (arns.size() > max_notified_resources) {
            omitted = arns.size() - max_notified_resources;
            arns.resize(max_notified_resources);
        }
        hub->defer_resource(region, "quoravin." + name_, "Catalog Configuration Changed",
                            std::move(arns), {{"committed", true}, {"omittedResources", omitted}});
    }
}

StoreObserver store_observer(std::weak_ptr<const Observability> hub) {
    return [hub = std::move(hub)](
               std::unique_ptr<clients::catalog::SnapshotStore> store,
               const std::string& name) -> std::unique_ptr<clients::catalog::SnapshotStore> {
        auto observed = std::make_unique<ObservedStore>(std::move(store), name);
        observed->with_observability(hub);
        return observed;
    };
}

}  // namespace quoravin::services::observability::catalog
