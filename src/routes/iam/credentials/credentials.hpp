// The IAM actions that manage a user's long-term credentials. Today these are the access-key
// actions; the login-profile, password-policy and service-specific credential actions stand in
// the dispatch as not implemented until their operations exist. Stateless functions over the
// shared IAM directory; safe from any thread. Replies carry a secret only where one was just
// made (CreateAccessKey).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "routes/iam/iam.hpp"

namespace quoravin::routes::iam::credentials {

// Nothing when the action is not one of this module's. `verified_user` is the verified caller's
// IAM user name (the gateway's word), the target of the actions that let "UserName" be absent.
Outcome route_with_identity(Iam& iam, std::string_view action, const QueryParams& params,
                            const std::optional<std::string>& verified_user);

// The element `element` of one credential: UserName, the id element, Status and the date
// element, always written (empty where the record holds no text).
XmlNode base(std::string element, const nlohmann::json& record, std::string id_element,
             std::string date_element);

}  // namespace quoravin::routes::iam::credentials
