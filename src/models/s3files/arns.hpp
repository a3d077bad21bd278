// The ARNs of S3 Files' file systems and access points in the installation's partition.
// Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::s3files {

// "arn:<partition>:s3files:<region>:<account>:file-system/<id>".
std::string file_system_arn(std::string_view region, std::string_view account, std::string_view id);
// "arn:<partition>:s3files:<region>:<account>:access-point/<id>".
std::string access_point_arn(std::string_view region, std::string_view account,
                             std::string_view id);

}  // namespace quoravin::models::s3files
