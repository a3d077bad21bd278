#include "models/ec2/instance.hpp"

#include <nlohmann/json.hpp>

namespace quoravin::models::ec2::instance {

void to_json(nlohmann::json& j, const IamInstanceProfile& profile) {
    j = nlohmann::json{{"arn", profile.arn}, {"id", profile.id}};
}

}  // namespace quoravin::models::ec2::instance
