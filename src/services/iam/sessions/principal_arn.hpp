// The kind of principal an IAM ARN of this account names, read from its resource type, as
// directory-session issuance and validation both classify issuers. Stateless functions, safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::iam::sessions {

enum class ArnKind { Root, User, Role, Other };

// An IAM ARN of `account` whose resource is "root" is the root; otherwise its resource up to the
// first "/" names the kind ("user", "role"). Paths may hold ":", so the ARN is never
// searched for ":user/" or ":role/". Anything else, another account included, is Other.
ArnKind classify_arn(std::string_view arn, std::string_view account);

// The entity name of a user or role ARN: the text after its last "/".
std::string entity_name(std::string_view arn);

}  // namespace quoravin::services::iam::sessions
