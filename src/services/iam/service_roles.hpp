// IamServiceRoles: the IAM directory as the ServiceRoles of the S3 family (invocation/
// service_roles.hpp): the account, one reading of a role for a run of service decisions, and a
// service session of it. A base of the directory (`Iam`), which S3 and its neighbours hold as
// this face; it reads the catalog and issues through Sessions over the directory's components,
// keeping no state of its own. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/engine/component.hpp"
#include "services/invocation/service_roles.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class IamServiceRoles : public invocation::ServiceRoles, engine::Component<const IamComponents> {
  public:
    // The account; a role's trust policy (each statement scoped to the role), identity policies
    // and boundary; a service session (Sessions).
    const std::string& role_account() const override;
    invocation::RoleReading read_role(std::string_view role) const override;
    invocation::ServiceSession issue_role_session(
        std::string_view role_arn, std::string_view service, std::string_view session_name,
        std::string_view policy, std::int64_t duration,
        const std::optional<std::string>& source_arn) const override;

  protected:
    // `components`: those of the directory this face is a base of, read only once it is built.
    explicit IamServiceRoles(const IamComponents& components) : Component(components) {}
    ~IamServiceRoles() override = default;
};

}  // namespace quoravin::services::iam::directory
