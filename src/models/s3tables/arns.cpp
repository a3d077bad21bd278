/*
 * Names the bucket as the resource part "bucket/<name>" and leaves the other ARN parts to arn_of.
 */
#include "models/s3tables/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::s3tables {

std::string bucket_arn(std::string_view region, std::string_view account, std::string_view name) {
    return models::aws::arn_of("s3tables", region, account, "bucket/" + std::string(name));
}

}  // namespace quoravin::models::s3tables
