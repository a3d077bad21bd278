/*
 * Builds one fixed refusal and cuts the bucket name out of a catalog key.
 */
#include "services/s3vectors/resolve.hpp"

namespace quoravin::services::s3vectors {

AwsError foreign_arn() {
    return AwsError("AccessDeniedException", "Vector resource belongs to another account or region",
                    403);
}

// A key without a slash comes back whole, since npos + 1 wraps to 0.
std::string bucket_name(const std::string& key) { return key.substr(key.find('/') + 1); }

}  // namespace quoravin::services::s3vectors
