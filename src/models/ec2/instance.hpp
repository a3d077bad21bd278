// The records EC2 keeps with an instance. For now only the reference to the instance profile an
// instance was launched with. Plain values.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quoravin::models::ec2::instance {

// The instance profile of an instance, as IAM resolved it at launch.
struct IamInstanceProfile {
    std::string arn;
    std::string id;

    bool operator==(const IamInstanceProfile&) const = default;
};

// {"arn": …, "id": …}
void to_json(nlohmann::json& j, const IamInstanceProfile& profile);

}  // namespace quoravin::models::ec2::instance
