#include "models/sns/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::sns {

namespace {
constexpr std::string_view service = "sns";
}

std::string topic_arn(std::string_view region, std::string_view account, std::string_view name) {
    return aws::arn_of(service, region, account, name);
}

std::string region_prefix(std::string_view region) {
    // The prefix of an empty account and resource, less the ':' that ends the empty account.
    auto out = aws::arn_of(service, region, "", "");
    out.pop_back();
    return out;
}

bool sns_arn(std::string_view text) { return aws::installation_arn(text, service); }

}  // namespace quoravin::models::sns
