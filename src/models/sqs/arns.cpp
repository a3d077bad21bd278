#include "models/sqs/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::sqs {

std::string queue_arn(std::string_view region, std::string_view account, std::string_view name) {
    return aws::arn_of(arn_service, region, account, name);
}

std::string region_prefix(std::string_view region) {
    // The prefix of an empty account and resource, less the ':' that ends the empty account.
    auto out = aws::arn_of(arn_service, region, "", "");
    out.pop_back();
    return out;
}

}  // namespace quoravin::models::sqs
