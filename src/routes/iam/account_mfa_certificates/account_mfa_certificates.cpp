#include "routes/iam/account_mfa_certificates/account_mfa_certificates.hpp"

#include <nlohmann/json.hpp>

#include "routes/iam/principals/principals.hpp"

namespace quoravin::routes::iam::account_mfa_certificates {

Outcome route_with_identity(IamComponents& iam, std::string_view action, const QueryParams& params,
                            const std::optional<std::string>& verified_user) {
    if (auto outcome = account::route(iam, action, params)) return outcome;
    if (auto outcome = mfa::route(iam, action, params, verified_user)) return outcome;
    return server_certificates::route(iam, action, params);
}

std::vector<models::tag::Tag> tags(const nlohmann::json& record) {
    return principals::tags_of(record);
}

}  // namespace quoravin::routes::iam::account_mfa_certificates
