/*
 * Builds both kinds of S3 Files ARN through one helper, so that they differ only in the resource
 * type. No partition is passed in; arn_of is left to supply it.
 */
#include "models/s3files/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::s3files {

namespace {

std::string s3files_arn(std::string_view region, std::string_view account, std::string_view type,
                        std::string_view id) {
    // For type "file-system" and id "fs-1" the resource becomes "file-system/fs-1".
    std::string resource(type);
    resource.append("/").append(id);
    return models::aws::arn_of("s3files", region, account, resource);
}

}  // namespace

std::string file_system_arn(std::string_view region, std::string_view account,
                            std::string_view id) {
    return s3files_arn(region, account, "file-system", id);
}

std::string access_point_arn(std::string_view region, std::string_view account,
                             std::string_view id) {
    return s3files_arn(region, account, "access-point", id);
}

}  // namespace quoravin::models::s3files
