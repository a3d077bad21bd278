#include "models/s3vectors/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::s3vectors {

std::string bucket_arn(std::string_view region, std::string_view account, std::string_view name) {
    return models::aws::arn_of("s3vectors", region, account, "bucket/" + std::string(name));
}

}  // namespace quoravin::models::s3vectors
