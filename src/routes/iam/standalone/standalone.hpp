// The standalone-account actions of the IAM endpoint: delegation requests, account properties,
// outbound web identity federation, and the role-template and Organizations actions, which this
// account (in no organization, with no role-template catalog) answers with their errors after
// checking their parameters. Stateless functions over the shared directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/iam/iam.hpp"
#include "services/iam/standalone/records.hpp"

namespace quoravin::routes::iam::standalone {

// The area's actions; the delegation requests read the verified caller's ARN.
std::span<const Operation> operations();
// What the one of the area's actions named `action` answers for `caller_arn`, the gateway's
// verified caller; nothing for any other action.
Outcome route_with_identity(IamComponents& iam, std::string_view action, const QueryParams& params,
                            const std::optional<std::string>& caller_arn);
// PutAccountProperties: the numbered Properties.entry groups merged into the stored properties.
Outcome put_properties(IamComponents& iam, const QueryParams& params);
// The element `element` ("DelegationRequest" or "member") describing the request.
XmlNode delegation_node(std::string element,
                        const services::iam::standalone::DelegationRequest& request);

}  // namespace quoravin::routes::iam::standalone
