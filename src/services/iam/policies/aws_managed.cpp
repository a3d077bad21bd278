/*
 * Tells AWS managed policies from customer ones by the fields of their ARN, and derives an id from
 * a policy's name.
 */
#include "services/iam/policies/aws_managed.hpp"

#include <cctype>

#include "models/aws/arn.hpp"
#include "models/iam/arns.hpp"

namespace quoravin::services::iam::policies {

std::string aws_policy_id(std::string_view name) {
    std::string id = "ANPAAWS" + std::string(name.substr(0, 14));
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

// The account field counts only when a resource follows it.
bool aws_managed(std::string_view arn) {
    return models::aws::arn_field(arn, models::aws::ArnField::resource) &&
           models::aws::arn_field(arn, models::aws::ArnField::account) == models::iam::aws_account;
}

bool service_role_policy(std::string_view arn) {
    if (!aws_managed(arn)) return false;
    std::string_view resource = arn;
    // Each pass drops one field and its colon, so "arn:aws:iam::aws:policy/x" ends as "policy/x".
    // The check above has already required a resource field, so there are five colons to find.
    for (int field = 0; field < 5; ++field) resource.remove_prefix(resource.find(':') + 1);
    return resource.starts_with("policy/aws-service-role/");
}

}  // namespace quoravin::services::iam::policies
