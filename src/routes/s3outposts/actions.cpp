#include "routes/s3outposts/actions.hpp"

#include <string>

#include "models/s3control/arns.hpp"

namespace quoravin::routes::s3outposts {

std::vector<models::endpoint::PermissionTarget> operation_targets(std::string_view operation,
                                                                  const nlohmann::json& input,
                                                                  std::string_view region,
                                                                  std::string_view account) {
    std::string resource = "*";
    const auto outpost = input.is_object() ? input.find("OutpostId") : input.end();
    if (outpost != input.end() && outpost->is_string()) {
        resource = models::s3control::outposts_arn(region, account,
                                                   "outpost/" + outpost->get<std::string>());
    }
    return {{"s3-outposts:" + std::string(operation), std::move(resource)}};
}

}  // namespace quoravin::routes::s3outposts
