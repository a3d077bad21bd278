#include "services/iam/authentication/activity_action.hpp"

#include "models/request_parameters.hpp"
#include "services/s3/families/families.hpp"
#include "services/s3/operation.hpp"

namespace quoravin::services::iam::authentication {

std::string request_activity_action(const AwsRequest& request) {
    const auto& service = request.service.as_str();
    if (s3::families::family(request)) {
        try {
            return std::string(s3::families::classify(request).operation);
        } catch (const AwsError&) {
            return "Unknown";
        }
    }
    // Its operations come from the CloudWatch wire decoder; until that can name a request it
    // stays unnamed.
    if (service == "monitoring") return "Unknown";
    if (service == "s3" || service == "s3express" || service == "s3-outposts" ||
        service == "s3-object-lambda") {
        try {
            return std::string(s3::operation::classify(request).name);
        } catch (const AwsError&) {
            return "Unknown";
        }
    }
    if (auto action = models::request::parameters_of(request)->pairs().get("Action")) {
        return *action;
    }
    if (auto target = request.target_action()) return *target;
    return "HTTP:" + request.method;
}

}  // namespace quoravin::services::iam::authentication
