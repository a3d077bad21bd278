// DirectoryConfig: the zones in which directory buckets may be created (`s3.directory`).
// A plain value owned by the configuration; immutable once read.
#pragma once

#include <map>
#include <string>

namespace quoravin::services::s3::directory {

struct DirectoryConfig {
    std::map<std::string, std::string> zones;  // zone identifier -> region name

    bool operator==(const DirectoryConfig&) const = default;
};

}  // namespace quoravin::services::s3::directory
