// The task-definition operations of ECS: registration, description, deregistration, the
// listings, and the revision a launch may use.
#include <algorithm>
#include <utility>

#include "models/error.hpp"
#include "services/ecs/catalog/catalog.hpp"
#include "services/ecs/catalog/component.hpp"
#include "services/ecs/launch/launch.hpp"

namespace quoravin::services::ecs::catalog {

namespace {
namespace status = models::ecs::status;
}

// The revision's bytes are claimed first in a counter that all regions share, then the revision is
// stored in one edit of its own region. Validation comes before both, so a refused definition
// claims nothing. Deregistration does not lower the counter, because an inactive revision stays
// stored and can still be described.
TaskDefinition TaskDefinitions::register_task_definition(const Region& region,
                                                         NewTaskDefinition definition) {
    validate(definition);
    // Taken before the edit and given back if it fails, so that registrations in other regions
    // never pass the bound together.
    const auto weight = catalog::held_bytes(definition);
    auto held = held_.load(std::memory_order_relaxed);
    do {
        // Testing the weight alone first keeps the unsigned subtraction from wrapping. With a
        // bound of 100 and a weight of 30, a held count of 70 passes and becomes 100, while 71 is
        // refused. A failed exchange reloads `held`, so the test runs again on the current count
        // before the next attempt.
        if (weight > bound_ || held > bound_ - weight) {
            throw AwsError("ClientException",
                           "The task definitions held exceed the limit of " +
                               std::to_string(bound_) + " bytes.",
                           400);
        }
    } while (!held_.compare_exchange_weak(held, held + weight, std::memory_order_relaxed));
    const auto now = state_.clock->now();
    // This moves the definition out, so its weight has to be measured before this point.
    auto body = std::make_shared<const NewTaskDefinition>(std::move(definition));
    try {
        return state_.state.with(region, [&](state::RegionState& r) {
            const auto& families = r.task_definitions();
            const auto family = families.find(body->family);
            // The next number is the count of stored revisions plus one, inactive ones included: a
            // family with three revisions gets 4. Counting and adding share one edit, so two
            // registrations of the same family cannot take the same number.
            const std::size_t existing = family == families.end() ? 0 : family->second.size();
            TaskDefinition revision;
            revision.revision = static_cast<std::uint32_t>(existing + 1);
            revision.task_definition_arn = models::ecs::task_definition_arn(
                region.name(), state_.account, body->family, revision.revision);
            revision.definition = body;
            revision.status = std::string(status::active);
            revision.registered_at = now;
            return r.add_revision(std::move(revision));
        });
    } catch (...) {
        held_.fetch_sub(weight, std::memory_order_relaxed);
        throw;
    }
}

TaskDefinition TaskDefinitions::describe_task_definition(const Region& region,
                                                         std::string_view reference) const {
    return state_.state.read(region,
                             [&](const state::RegionState& r) { return resolve(r, reference); });
}

TaskDefinition TaskDefinitions::deregister_task_definition(const Region& region,
                                                           std::string_view reference) {
    // A bare family such as "web" is refused before the state is touched, because `resolve` would
    // accept it and pick a revision for the caller. "web:3" and a full ARN both contain a colon
    // and go on.
    if (reference.find(':') == std::string_view::npos) {
        throw AwsError("InvalidParameterException",
                       "TaskDefinition must be a family:revision or a full ARN.", 400);
    }
    const auto now = state_.clock->now();
    return state_.state.with(region, [&](state::RegionState& r) {
        // This copy shares ownership of the definition, which keeps `family` valid during the
        // edit. It still carries the old status after `deregister`, so the answer is read again
        // from the region.
        const TaskDefinition found = resolve(r, reference);
        const std::string& family = found.definition->family;
        r.deregister(family, found.revision, now);
        return *r.revision(family, found.revision);
    });
}

std::vector<std::string> TaskDefinitions::list_task_definitions(
    const Region& region, const std::string& status, bool descending,
    const std::optional<std::string>& family_prefix) const {
    auto arns = state_.state.read(region, [&](const state::RegionState& r) {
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
    // Reversing the finished list turns both orders round at once: a:1, a:2, b:1 becomes b:1, a:2,
    // a:1.
    if (descending) {
        std::reverse(arns.begin(), arns.end());
    }
    return arns;
}

std::vector<std::string> TaskDefinitions::list_task_definition_families(
    const Region& region, const std::string& status,
    const std::optional<std::string>& family_prefix) const {
    return state_.state.read(region, [&](const state::RegionState& r) {
        std::vector<std::string> families;
        for (const auto& family : r.task_definitions()) {
            if (family_prefix && !family.first.starts_with(*family_prefix)) {
                continue;
            }
            bool any_active = false;
            for (const auto& revision : family.second) {
                any_active = any_active || revision.status == models::ecs::status::active;
            }
            // An unknown status matches nothing in the listing of revisions, but here it selects
            // the families without an active revision. A family whose revision 1 is inactive and
            // revision 2 active is listed under "ACTIVE" and "ALL" only.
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

TaskDefinition TaskDefinitions::active_definition(const Region& region,
                                                  std::string_view reference) const {
    auto found = state_.state.read(
        region, [&](const state::RegionState& r) -> std::optional<TaskDefinition> {
            // The error of `resolve` becomes an empty result, so that a launch reports its own
            // message instead of the one meant for descriptions.
            try {
                return resolve(r, reference);
            } catch (const AwsError&) {
                return std::nullopt;
            }
        });
    if (!found) throw AwsError("ClientException", "TaskDefinition not found.", 400);
    if (found->status != status::active) {
        throw AwsError("ClientException", "TaskDefinition is inactive.", 400);
    }
    // A task that took one of the server's own ports, or a database's, running or stopped, would
    // answer in its place.
    const auto& reserved = state_.reserved_ports;
    const auto& databases = *state_.database_ports;
    for (const auto& container : found->definition->container_definitions) {
        for (const auto& plan : launch::port_plans(*found->definition, container)) {
            // A plan without a fixed host port has nothing to compare and passes. If 8080 is
            // reserved, a container "web" that asks for host port 8080 stops the launch here, at
            // the first such plan.
            if (plan.host_port &&
                (reserved.contains(*plan.host_port) || databases.held(*plan.host_port))) {
                throw AwsError("ClientException",
                               "Invalid host port " + std::to_string(*plan.host_port) +
                                   " for container " + container.name +
                                   ": the port is reserved by the server.",
                               400);
            }
        }
    }
    return std::move(*found);
}

}  // namespace quoravin::services::ecs::catalog
