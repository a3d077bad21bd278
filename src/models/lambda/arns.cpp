/*
 * Writes Lambda's ARNs by appending to the prefix from aws::arn_of, and recognises them by the
 * same service name.
 */
#include "models/lambda/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::lambda {

namespace {
constexpr std::string_view service = "lambda";
}

std::string function_arn(std::string_view region, std::string_view account, std::string_view name,
                         const std::optional<std::string>& qualifier) {
    auto out = aws::arn_of(service, region, account, "function:");
    out.append(name);
    // Name "f" with qualifier "2" ends in "function:f:2"; a qualifier that is present but empty
    // still adds its colon.
    if (qualifier) out.append(":").append(*qualifier);
    return out;
}

std::string event_source_mapping_arn(std::string_view region, std::string_view account,
                                     std::string_view uuid) {
    return aws::arn_of(service, region, account, "event-source-mapping:").append(uuid);
}

bool lambda_arn(std::string_view text) { return aws::installation_arn(text, service); }

}  // namespace quoravin::models::lambda
