// The operation tables of the IAM federation provider actions: OIDC providers (oidc), SAML
// providers (saml) and the tags of both (tags). Also the readers of stored provider records that
// they share. Stateless functions over the shared IAM directory; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "routes/iam/iam.hpp"

namespace quoravin::routes::iam::providers {

// A copy of the record's member `key` when it is text, else the empty text.
std::string text(const nlohmann::json& record, std::string_view key);

// The element `name` with one `member` leaf per entry of `value` when it is an array (the
// entry's text, or empty text), and no children otherwise.
XmlNode scalar_list(std::string name, const nlohmann::json& value);

// A copy of the stored record of `kind` under the ARN of the parameter `arn_parameter`, its form
// checked first ("NoSuchEntity" when none).
nlohmann::json provider(const IamComponents& iam, std::string_view kind, const QueryParams& params,
                        std::string_view arn_parameter);

// Copies of every record of `kind`, in ascending ARN order.
std::vector<nlohmann::json> providers_of(const IamComponents& iam, std::string_view kind);

}  // namespace quoravin::routes::iam::providers

namespace quoravin::routes::iam::providers::oidc {
std::span<const Operation> operations();
}

namespace quoravin::routes::iam::providers::saml {
std::span<const Operation> operations();
}

namespace quoravin::routes::iam::providers::tags {
std::span<const Operation> operations();
}
