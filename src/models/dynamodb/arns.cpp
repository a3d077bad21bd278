/*
 * Fixes the service part of each ARN and leaves the rest to the shared aws helpers; the name is
 * appended last, so an empty name leaves just the prefix.
 */
#include "models/dynamodb/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::dynamodb {

namespace {
constexpr std::string_view service = "dynamodb";
}

std::string table_arn(std::string_view region, std::string_view account, std::string_view name) {
    return aws::arn_of(service, region, account, "table/").append(name);
}

std::string global_table_arn(std::string_view account, std::string_view name) {
    // The empty region leaves its field in place, giving "dynamodb::".
    return aws::arn_of(service, "", account, "global-table/").append(name);
}

bool dynamodb_arn(std::string_view text) { return aws::installation_arn(text, service); }

}  // namespace quoravin::models::dynamodb
