/*
 * Reads a stored record's tags through principals::tags_of, so this area and the principals follow
 * one rule.
 */
#include "routes/iam/account_mfa_certificates/account_mfa_certificates.hpp"

#include <nlohmann/json.hpp>

#include "routes/iam/principals/principals.hpp"

namespace quoravin::routes::iam::account_mfa_certificates {

std::vector<models::tag::Tag> tags(const nlohmann::json& record) {
    return principals::tags_of(record);
}

}  // namespace quoravin::routes::iam::account_mfa_certificates
