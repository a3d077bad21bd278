#include "services/iam/sessions/principal_arn.hpp"

#include "models/iam/arns.hpp"

namespace quoravin::services::iam::sessions {

ArnKind classify_arn(std::string_view arn, std::string_view account) {
    const auto resource = models::iam::iam_resource(arn, account);
    if (!resource) return ArnKind::Other;
    arn = *resource;
    if (arn == "root") return ArnKind::Root;
    const auto slash = arn.find('/');
    if (slash == std::string_view::npos) return ArnKind::Other;
    const auto kind = arn.substr(0, slash);
    if (kind == "user") return ArnKind::User;
    if (kind == "role") return ArnKind::Role;
    return ArnKind::Other;
}

std::string entity_name(std::string_view arn) {
    const auto slash = arn.rfind('/');
    return std::string(slash == std::string_view::npos ? arn : arn.substr(slash + 1));
}

}  // namespace quoravin::services::iam::sessions
