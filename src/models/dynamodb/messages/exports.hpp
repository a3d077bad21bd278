// The errors of DynamoDB's exports to and imports from S3, each "400". Free functions without
// state; safe from any thread.
#pragma once

#include <string_view>

#include "models/error.hpp"

namespace quoravin::models::dynamodb::messages::exports {

// "ExportNotFoundException" "The specified export was not found: {arn}".
AwsError export_not_found(std::string_view arn);
// "ImportNotFoundException" "The specified import was not found: {arn}".
AwsError import_not_found(std::string_view arn);
// "ValidationException" "{member} {value} is not supported by quoravin".
AwsError import_not_supported(std::string_view member, std::string_view value);
// "PointInTimeRecoveryUnavailableException" "Point in time recovery is not enabled for table
// '{table}'".
AwsError export_without_recovery(std::string_view table);
// "ValidationException" "Invalid NextToken": a list token that names no job of the selection.
AwsError invalid_next_token();
// "ValidationException" with one of the scope texts below.
AwsError invalid_scope(std::string_view message);
// "InvalidExportTimeException": an instant of the scope lies outside the recovery window.
AwsError invalid_export_time();

inline constexpr std::string_view incremental_with_full =
    "IncrementalExportSpecification can only be specified for INCREMENTAL_EXPORT";
inline constexpr std::string_view export_time_with_incremental =
    "ExportTime cannot be specified for INCREMENTAL_EXPORT";
inline constexpr std::string_view incremental_without_from =
    "IncrementalExportSpecification.ExportFromTime is required for INCREMENTAL_EXPORT";
inline constexpr std::string_view incremental_period =
    "The incremental export period must be at least 15 minutes and no longer than 24 hours";

}  // namespace quoravin::models::dynamodb::messages::exports
