/*
 * Each refusal is returned, not thrown, so the caller decides when to throw it; the name is copied
 * into the message exactly as given.
 */
#include "services/rds/errors.hpp"

#include <string>

namespace quoravin::services::rds::service {

AwsError instance_not_found(std::string_view identifier) {
    return AwsError("DBInstanceNotFound", "DBInstance " + std::string(identifier) + " not found.",
                    404);
}

AwsError subnet_group_not_found(std::string_view name) {
    return AwsError("DBSubnetGroupNotFoundFault",
                    "DB Subnet group '" + std::string(name) + "' not found.", 404);
}

}  // namespace quoravin::services::rds::service
