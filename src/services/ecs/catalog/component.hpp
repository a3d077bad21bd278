// TaskDefinitions: the task definitions of ECS: registration of a family's next revision, its
// description, deregistration, the listings of revisions and families, and the "ACTIVE" revision a
// launch may use (catalog.hpp holds the rules they apply).
// The revisions held together take at most `bound` bytes (held_bytes in catalog.hpp), counted
// across every region.
// A component of the ECS service, which owns it (one per service, never copied); safe to use from
// any thread: its state is the ECS state's, reached through its edits, and its count is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/region.hpp"
#include "services/ecs/faces.hpp"
#include "services/ecs/shared.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::ecs::catalog {

using models::ecs::NewTaskDefinition;
using models::ecs::TaskDefinition;
using models::region::Region;

class TaskDefinitions final : public ActiveDefinitions, engine::Component<Shared> {
  public:
    // What the revisions held may take unless the assembly says otherwise.
    static constexpr std::size_t default_bound = std::size_t{128} << 20;

    using Component::Component;

    // Set at assembly, before the first registration.
    void bound_held_bytes(std::size_t bound) { bound_ = bound; }
    // The bytes the revisions registered so far hold.
    std::size_t held_bytes() const { return held_.load(std::memory_order_relaxed); }

    // Validates and stores the next revision of the family. Throws "ClientException", also
    // "The task definitions held exceed the limit of {bound} bytes." when the revision would
    // take the held bytes past the bound.
    TaskDefinition register_task_definition(const Region& region, NewTaskDefinition definition);
    // The revision a reference names, whatever its status (a bare family: its highest active
    // revision). Throws "ClientException" "Unable to describe task definition.".
    TaskDefinition describe_task_definition(const Region& region, std::string_view reference) const;
    // Marks the revision "INACTIVE". Throws "InvalidParameterException" for a reference without
    // ":", "ClientException" when it names nothing.
    TaskDefinition deregister_task_definition(const Region& region, std::string_view reference);
    // ARNs of the revisions whose status equals `status`, of the families starting with
    // `family_prefix`: families in byte order, revisions ascending; reversed when `descending`.
    std::vector<std::string> list_task_definitions(
        const Region& region, const std::string& status, bool descending,
        const std::optional<std::string>& family_prefix) const;
    // Families starting with `family_prefix`: "ACTIVE" those with an active revision, "ALL"
    // every one, any other status those without one.
    std::vector<std::string> list_task_definition_families(
        const Region& region, const std::string& status,
        const std::optional<std::string>& family_prefix) const;
    // ActiveDefinitions (faces.hpp).
    TaskDefinition active_definition(const Region& region,
                                     std::string_view reference) const override;

  private:
    std::size_t bound_ = default_bound;
    std::atomic<std::size_t> held_{0};
};

}  // namespace quoravin::services::ecs::catalog
