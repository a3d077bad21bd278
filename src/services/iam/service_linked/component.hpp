// ServiceLinked: service-linked roles and their deletion tasks.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/iam/records.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class ServiceLinked : engine::Component<IamComponents> {
  public:
    using Component::Component;

    // Service-linked roles, made from a fixed table for one AWS service with its built-in
    // policy, and deleted through a deletion task recorded in the account settings.

    // Creates the role of the service (with "_" and the suffix where the service allows one).
    models::iam::Role create_service_linked_role(std::string_view service_principal,
                                                 const std::optional<std::string>& suffix,
                                                 const std::optional<std::string>& description);
    // Records an "IN_PROGRESS" deletion task for the service-linked role, starts its completion
    // (on the background runner, holding this directory, or inline without one) and returns its
    // identifier "task/aws-service-role/<role>/<id>".
    std::string delete_service_linked_role(std::string_view role_name);
    // Completes the task: deletes the role it recorded unless something still uses the role
    // ("FAILED" with its reason). Never throws; a failure is logged and leaves the task as it was.
    void finish_service_linked_deletion(std::string_view task_id);
    // At start-up: starts the completion of every task still "IN_PROGRESS", in identifier order.
    void resume_service_linked_deletions();

    // The deletion task stored under the id (see service_linked::deletion_task).
    nlohmann::json deletion_task(std::string_view task_id) const;

  private:
    // Starts the completion of a service-linked deletion task.
    void complete_later(const std::string& task_id);
};

}  // namespace quoravin::services::iam::directory
