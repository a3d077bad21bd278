#include "routes/s3outposts/actions.hpp"

#include <string>

#include "models/s3control/arns.hpp"
#include "routes/s3family/shapes.hpp"

namespace quoravin::routes::s3outposts {

std::vector<models::endpoint::PermissionTarget> operation_targets(std::string_view operation,
                                                                  const nlohmann::json& input,
                                                                  std::string_view region,
                                                                  std::string_view account) {
    std::string resource = "*";
    const models::aws::json_members::Members members(input, s3family::decoded_members);
    if (const auto outpost = members.text("OutpostId")) {
        resource = models::s3control::outposts_arn(region, account, "outpost/" + *outpost);
    }
    return {{"s3-outposts:" + std::string(operation), std::move(resource)}};
}

}  // namespace quoravin::routes::s3outposts
