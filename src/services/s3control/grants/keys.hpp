// The keys of the Access Grants records of a region in S3 Control's `grants` map: its instance,
// its policy, and each location and grant by id. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::s3control::grants {

std::string instance_key(std::string_view region);
std::string policy_key(std::string_view region);
std::string location_key(std::string_view region, std::string_view id);
std::string grant_key(std::string_view region, std::string_view id);

}  // namespace quoravin::services::s3control::grants
