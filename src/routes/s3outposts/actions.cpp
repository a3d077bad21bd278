#include "routes/s3outposts/actions.hpp"

#include <string>

namespace quoravin::routes::s3outposts {

std::vector<models::endpoint::PermissionTarget> operation_targets(std::string_view operation,
                                                                  const nlohmann::json& input,
                                                                  std::string_view region,
                                                                  std::string_view account) {
    std::string resource = "*";
    const auto outpost = input.is_object() ? input.find("OutpostId") : input.end();
    if (outpost != input.end() && outpost->is_string()) {
        resource = "arn:aws:s3-outposts:" + std::string(region) + ":" + std::string(account) +
                   ":outpost/" + outpost->get<std::string>();
    }
    return {{"s3-outposts:" + std::string(operation), std::move(resource)}};
}

}  // namespace quoravin::routes::s3outposts
