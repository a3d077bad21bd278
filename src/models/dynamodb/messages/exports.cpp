#include "models/dynamodb/messages/exports.hpp"

#include <string>

#include "models/dynamodb/messages/backups.hpp"

namespace quoravin::models::dynamodb::messages::exports {

AwsError export_not_found(std::string_view arn) {
    return AwsError::client("ExportNotFoundException",
                            "The specified export was not found: " + std::string(arn));
}

AwsError import_not_found(std::string_view arn) {
    return AwsError::client("ImportNotFoundException",
                            "The specified import was not found: " + std::string(arn));
}

AwsError import_not_supported(std::string_view member, std::string_view value) {
    return AwsError::client("ValidationException", std::string(member) + " " + std::string(value) +
                                                       " is not supported by quoravin");
}

AwsError export_without_recovery(std::string_view table) {
    // The same refusal as a point-in-time restore of a table without recovery.
    return backups::point_in_time_recovery_unavailable(table);
}

AwsError invalid_next_token() {
    return AwsError::client("ValidationException", "Invalid NextToken");
}

AwsError invalid_scope(std::string_view message) {
    return AwsError::client("ValidationException", std::string(message));
}

AwsError invalid_export_time() {
    return AwsError::client(
        "InvalidExportTimeException",
        "The specified ExportTime is outside of the point in time recovery window.");
}

}  // namespace quoravin::models::dynamodb::messages::exports
