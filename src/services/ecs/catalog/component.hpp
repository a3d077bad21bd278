// TaskDefinitions: the task definitions of ECS: registration of a family's next revision, its
// description, deregistration, the listings of revisions and families, and the "ACTIVE" revision a
// launch may use (catalog.hpp holds the rules they apply).
// A component of the ECS service, which owns it (one per service, never copied); safe to use from
// any thread: its state is the ECS state's, reached through its edits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/region.hpp"

namespace quoravin::services::ecs {
class EcsComponents;
}

namespace quoravin::services::ecs::catalog {

using models::ecs::NewTaskDefinition;
using models::ecs::TaskDefinition;
using models::region::Region;

class TaskDefinitions {
  public:
    explicit TaskDefinitions(EcsComponents& ecs) : ecs_(ecs) {}
    TaskDefinitions(const TaskDefinitions&) = delete;
    TaskDefinitions& operator=(const TaskDefinitions&) = delete;

    // Validates and stores the next revision of the family. Throws "ClientException".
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
    // The "ACTIVE" revision the reference names; throws "ClientException" "TaskDefinition not
    // found." when it names none, "TaskDefinition is inactive." for a deregistered one, and a
    // "ClientException" naming the port when a container maps a host port the server itself
    // listens on.
    TaskDefinition active_definition(const Region& region, std::string_view reference) const;

  private:
    EcsComponents& ecs_;
};

}  // namespace quoravin::services::ecs::catalog
