/*
 * Builds each key as the region, a colon and the kind, with another colon and the id for locations
 * and grants: "us-east-1" and "g1" give "us-east-1:grant:g1".
 */
#include "services/s3control/grants/keys.hpp"

namespace quoravin::services::s3control::grants {

std::string instance_key(std::string_view region) { return std::string(region) + ":instance"; }
std::string policy_key(std::string_view region) { return std::string(region) + ":policy"; }
std::string location_key(std::string_view region, std::string_view id) {
    return std::string(region) + ":location:" + std::string(id);
}
std::string grant_key(std::string_view region, std::string_view id) {
    return std::string(region) + ":grant:" + std::string(id);
}

}  // namespace quoravin::services::s3control::grants
