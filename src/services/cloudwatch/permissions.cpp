/*
 * Joins the parts unchanged into ARN text, so an empty name yields the prefix shared by the ARNs
 * of that kind.
 */
#include "services/cloudwatch/permissions.hpp"

namespace quoravin::services::cloudwatch {

std::string alarm_arn(std::string_view region, std::string_view account, std::string_view name) {
    std::string out = "arn:aws:cloudwatch:";
    out.append(region).append(":").append(account).append(":alarm:").append(name);
    return out;
}

std::string dashboard_arn(std::string_view account, std::string_view name) {
    // The doubled colon keeps the region field in place but empty.
    std::string out = "arn:aws:cloudwatch::";
    out.append(account).append(":dashboard/").append(name);
    return out;
}

}  // namespace quoravin::services::cloudwatch
