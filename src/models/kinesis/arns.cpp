/*
 * Builds a stream's ARN by appending its name to the prefix that aws::arn_of returns.
 */
#include "models/kinesis/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::kinesis {

std::string stream_arn(std::string_view region, std::string_view account, std::string_view name) {
    return aws::arn_of("kinesis", region, account, "stream/").append(name);
}

}  // namespace quoravin::models::kinesis
