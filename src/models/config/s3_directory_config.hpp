// S3DirectoryConfig: the zones in which directory buckets may be created (`s3.directory`).
// A plain value owned by the configuration; immutable once read.
#pragma once

#include <map>
#include <string>

namespace quoravin::models::config {

struct S3DirectoryConfig {
    std::map<std::string, std::string> zones;  // zone identifier -> region name

    bool operator==(const S3DirectoryConfig&) const = default;
};

}  // namespace quoravin::models::config
