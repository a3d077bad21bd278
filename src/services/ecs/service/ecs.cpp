#include "services/ecs/service/ecs.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "models/error.hpp"
#include "services/ecs/catalog/catalog.hpp"
#include "services/ecs/tasks/passes.hpp"

namespace quoravin::services::ecs::service {

namespace {

namespace status = models::ecs::status;

bool is_arn(std::string_view reference) {
    return reference.size() > 3 && reference.substr(0, 4) == "arn:";
}

// Cluster names follow the rule of task-definition families.
bool valid_cluster_name(std::string_view name) { return catalog::valid_name(name); }

AwsError cluster_not_found() {
    return AwsError("ClusterNotFoundException", "Cluster not found.", 400);
}

// Runs `visit` on each record of the cluster in a map keyed by ARN. The ARNs of a cluster's
// services share the prefix "service/{cluster name}/", so only the cluster's own range of the map
// is walked, not the whole region.
template <class Record, class Visit>
void each_in_cluster(const std::map<std::string, Record>& records, const Cluster& cluster,
                     std::string_view kind, Visit visit) {
    const auto head = cluster.cluster_arn.rfind(":cluster/");
    if (head == std::string::npos) {
        return;
    }
    const std::string prefix = cluster.cluster_arn.substr(0, head + 1) + std::string(kind) + "/" +
                               cluster.cluster_name + "/";
    for (auto it = records.lower_bound(prefix);
         it != records.end() && it->first.starts_with(prefix); ++it) {
        if (it->second.cluster_arn == cluster.cluster_arn) {
            visit(it->second);
        }
    }
}

}  // namespace

std::string cluster_name(std::string_view reference) {
    if (is_arn(reference)) {
        return std::string(models::ecs::last_segment(reference));
    }
    return std::string(reference);
}

ClusterView view(const state::RegionState& region, const Cluster& cluster,
                 std::string status_text) {
    ClusterView result;
    result.cluster = cluster;
    result.status = std::move(status_text);
    const auto& arn = cluster.cluster_arn;
    result.running_tasks_count = region.count_in_cluster(arn, std::string(status::running));
    result.pending_tasks_count = region.count_in_cluster(arn, std::string(status::provisioning)) +
                                 region.count_in_cluster(arn, std::string(status::pending));
    each_in_cluster(region.services(), cluster, "service",
                    [&](const models::ecs::Service&) { ++result.active_services_count; });
    return result;
}

void removable(const state::RegionState& region, const Cluster& cluster) {
    each_in_cluster(region.services(), cluster, "service", [](const models::ecs::Service&) {
        throw AwsError("ClusterContainsServicesException",
                       "The Cluster cannot be deleted while Services are active.", 400);
    });
    const auto& arn = cluster.cluster_arn;
    if (region.tasks_in_cluster(arn).size() >
        region.count_in_cluster(arn, std::string(status::stopped))) {
        throw AwsError("ClusterContainsTasksException",
                       "The Cluster cannot be deleted while Tasks are active.", 400);
    }
}

Ecs::Ecs(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
         std::shared_ptr<clients::containers::Containers> containers,
         images::ImageResolutionHandle images, background::BackgroundHandle background)
    : account_(std::move(account)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      containers_(std::move(containers)),
      images_(std::move(images)),
      background_(std::move(background)),
      state_(clock_),
      runtime_(containers_, images_, state_, clock_, runtime::RelaySettings{}),
      passes_(std::make_unique<tasks::Passes>()),
      gate_(std::make_shared<tasks::StartGate>()) {}

Ecs::~Ecs() = default;

Ecs& Ecs::with_observability(std::shared_ptr<const observability::Observability> hub) {
    state_.observe(std::move(hub));
    return *this;
}

Ecs& Ecs::with_task_credentials(std::shared_ptr<credentials::TaskCredentials> credentials) {
    task_credentials_ = std::move(credentials);
    runtime_.with_task_credentials(task_credentials_);
    return *this;
}

Ecs& Ecs::with_relay(runtime::RelaySettings relay) {
    runtime_ = runtime::TaskRuntime(containers_, images_, state_, clock_, std::move(relay));
    runtime_.with_task_credentials(task_credentials_);
    runtime_.with_efs(efs_);
    return *this;
}

void Ecs::hold_starts() { gate_->hold(); }

void Ecs::release_starts() { gate_->release(); }

Ecs& Ecs::with_alb(std::shared_ptr<elbv2::Elbv2> alb) {
    alb_ = std::move(alb);
    return *this;
}

Ecs& Ecs::with_efs(std::shared_ptr<efs::Efs> efs) {
    efs_ = std::move(efs);
    runtime_.with_efs(efs_);
    return *this;
}

Ecs& Ecs::with_reserved_ports(std::set<std::uint16_t> ports) {
    reserved_ports_ = std::move(ports);
    return *this;
}

Cluster Ecs::cluster(const Region& region, std::string_view reference) const {
    const std::string name = cluster_name(reference);
    auto found = state_.read(region, [&](const state::RegionState& r) -> std::optional<Cluster> {
        const Cluster* cluster = r.cluster(name);
        if (cluster == nullptr) {
            return std::nullopt;
        }
        return *cluster;
    });
    if (!found) {
        throw cluster_not_found();
    }
    return std::move(*found);
}

Failure Ecs::missing(const Region& region, std::string_view reference) const {
    Failure failure;
    failure.arn = is_arn(reference) ? std::string(reference)
                                    : models::ecs::cluster_arn(region.name(), account_, reference);
    return failure;
}

ClusterView Ecs::create_cluster(const Region& region, const std::optional<std::string>& name,
                                std::vector<Tag> tags) {
    const std::string chosen = name.value_or("default");
    if (!valid_cluster_name(chosen)) {
        throw AwsError("InvalidParameterException",
                       "Cluster name must be 1-255 letters, numbers, hyphens and underscores.",
                       400);
    }
    Cluster record{chosen, models::ecs::cluster_arn(region.name(), account_, chosen),
                   std::move(tags)};
    return state_.with(region, [&](state::RegionState& r) {
        if (const Cluster* existing = r.cluster(chosen)) {
            return view(r, *existing, std::string(models::ecs::status::active));
        }
        r.put_cluster(record);
        return view(r, record, std::string(models::ecs::status::active));
    });
}

ClusterDescription Ecs::describe_clusters(const Region& region,
                                          const std::vector<std::string>& references) const {
    const std::vector<std::string> named =
        references.empty() ? std::vector<std::string>{"default"} : references;
    return state_.read(region, [&](const state::RegionState& r) {
        ClusterDescription description;
        for (const auto& reference : named) {
            if (const Cluster* found = r.cluster(cluster_name(reference))) {
                description.clusters.push_back(
                    view(r, *found, std::string(models::ecs::status::active)));
            } else {
                description.failures.push_back(missing(region, reference));
            }
        }
        return description;
    });
}

ClusterView Ecs::delete_cluster(const Region& region, std::string_view reference) {
    refresh(region);
    const std::string name = cluster_name(reference);
    return state_.with(region, [&](state::RegionState& r) {
        const Cluster* found = r.cluster(name);
        if (found == nullptr) {
            throw cluster_not_found();
        }
        const Cluster removed = *found;
        removable(r, removed);
        r.erase_cluster(name);
        return view(r, removed, std::string(models::ecs::status::inactive));
    });
}

std::vector<std::string> Ecs::list_clusters(const Region& region) const {
    return state_.read(region, [](const state::RegionState& r) {
        std::vector<std::string> arns;
        arns.reserve(r.clusters().size());
        for (const auto& entry : r.clusters()) {
            arns.push_back(entry.second.cluster_arn);
        }
        return arns;
    });
}

TaskDefinition Ecs::register_task_definition(const Region& region, NewTaskDefinition definition) {
    catalog::validate(definition);
    const auto now = clock_->now();
    auto body = std::make_shared<const NewTaskDefinition>(std::move(definition));
    return state_.with(region, [&](state::RegionState& r) {
        const auto& families = r.task_definitions();
        const auto family = families.find(body->family);
        const std::size_t existing = family == families.end() ? 0 : family->second.size();
        TaskDefinition revision;
        revision.revision = static_cast<std::uint32_t>(existing + 1);
        revision.task_definition_arn = models::ecs::task_definition_arn(
            region.name(), account_, body->family, revision.revision);
        revision.definition = body;
        revision.status = std::string(models::ecs::status::active);
        revision.registered_at = now;
        return r.add_revision(std::move(revision));
    });
}

TaskDefinition Ecs::describe_task_definition(const Region& region,
                                             std::string_view reference) const {
    return state_.read(region,
                       [&](const state::RegionState& r) { return catalog::resolve(r, reference); });
}

TaskDefinition Ecs::deregister_task_definition(const Region& region, std::string_view reference) {
    if (reference.find(':') == std::string_view::npos) {
        throw AwsError("InvalidParameterException",
                       "TaskDefinition must be a family:revision or a full ARN.", 400);
    }
    const auto now = clock_->now();
    return state_.with(region, [&](state::RegionState& r) {
        const TaskDefinition found = catalog::resolve(r, reference);
        const std::string& family = found.definition->family;
        r.deregister(family, found.revision, now);
        return *r.revision(family, found.revision);
    });
}

std::vector<std::string> Ecs::list_task_definitions(
    const Region& region, const std::string& status, bool descending,
    const std::optional<std::string>& family_prefix) const {
    auto arns = state_.read(region, [&](const state::RegionState& r) {
        std::vector<std::string> found;
        for (const auto& family : r.task_definitions()) {
            if (family_prefix && !family.first.starts_with(*family_prefix)) {
                continue;
            }
            for (const auto& revision : family.second) {
                if (revision.status == status) {
                    found.push_back(revision.task_definition_arn);
                }
            }
        }
        return found;
    });
    if (descending) {
        std::reverse(arns.begin(), arns.end());
    }
    return arns;
}

std::vector<std::string> Ecs::list_task_definition_families(
    const Region& region, const std::string& status,
    const std::optional<std::string>& family_prefix) const {
    return state_.read(region, [&](const state::RegionState& r) {
        std::vector<std::string> families;
        for (const auto& family : r.task_definitions()) {
            if (family_prefix && !family.first.starts_with(*family_prefix)) {
                continue;
            }
            bool any_active = false;
            for (const auto& revision : family.second) {
                any_active = any_active || revision.status == models::ecs::status::active;
            }
            const bool listed = status == "ALL"                         ? true
                                : status == models::ecs::status::active ? any_active
                                                                        : !any_active;
            if (listed) {
                families.push_back(family.first);
            }
        }
        return families;
    });
}

}  // namespace quoravin::services::ecs::service
