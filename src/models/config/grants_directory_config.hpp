// GrantsDirectoryConfig: the local identity directory of S3 Access Grants
// (`s3.access_grants_directory`). A plain value owned by the configuration; immutable once read.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quoravin::models::config {

struct GrantsDirectoryConfig {
    std::string directory_arn;
    std::map<std::string, std::string> users;                // user id -> IAM identity ARN
    std::map<std::string, std::vector<std::string>> groups;  // group id -> user ids

    bool operator==(const GrantsDirectoryConfig&) const = default;
};

}  // namespace quoravin::models::config
