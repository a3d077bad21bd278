#include "models/dynamodb/messages/exports.hpp"

#include <string>

#include "models/dynamodb/messages/backups.hpp"

namespace quoravin::models::dynamodb::messages::exports {

namespace {

AwsError job_error(std::string code, std::string message) {
    return AwsError(std::move(code), std::move(message), 400);
}

}  // namespace

AwsError export_not_found(std::string_view arn) {
    return job_error("ExportNotFoundException", "The specified export was not found: " + std::string(arn));
}

AwsError import_not_found(std::string_view arn) {
    return job_error("ImportNotFoundException", "The specified import was not found: " + std::string(arn));
}

AwsError import_not_supported(std::string_view member, std::string_view value) {
    return job_error("ValidationException",
                     std::string(member) + " " + std::string(value) + " is not supported by quoravin");
}

AwsError export_without_recovery(std::string_view table) {
    // The same refusal as a point-in-time restore of a table without recovery.
    return backups::point_in_time_recovery_unavailable(table);
}

AwsError invalid_next_token() { return job_error("ValidationException", "Invalid NextToken"); }

AwsError invalid_scope(std::string_view message) { return job_error("ValidationException", std::string(message)); }

AwsError invalid_export_time() {
    return job_error("InvalidExportTimeException",
                     "The specified ExportTime is outside of the point in time recovery window.");
}

}  // namespace quoravin::models::dynamodb::messages::exports
