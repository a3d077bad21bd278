// ReportsConfig: the producer of S3 reports (`s3.reports`): the role, the Python writer and
// where it works. A plain value owned by the configuration; immutable once read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quoravin::models::config {

struct ReportsConfig {
    std::string role_arn;
    std::filesystem::path python_binary;
    std::string origin;
    std::filesystem::path work_dir;
    std::optional<std::string> table_bucket_arn;

    bool operator==(const ReportsConfig&) const = default;
};

}  // namespace quoravin::models::config
