// Decoding of the export and import requests (ExportTableToPointInTime, DescribeExport,
// ListExports, ImportTable, DescribeImport, ListImports) into the service's records, with AWS's
// member rules. Failures are thrown as AwsError: a member of the wrong JSON type at once, broken
// rules gathered into one counted "ValidationException". Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/dynamodb/exports.hpp"
#include "models/dynamodb/imports.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::exports {

using models::dynamodb::exports::ExportRequest;
using models::dynamodb::exports::ListJobs;
using models::dynamodb::exports::S3Destination;
using models::dynamodb::imports::ImportRequest;

ExportRequest export_request(const DynamoInput& input);
// The top-level S3BucketOwner, S3Prefix and S3SseKmsKeyId beside the bucket and algorithm.
S3Destination destination(const DynamoInput& input, std::string bucket,
                          std::optional<std::string> algorithm);
ImportRequest import_request(const DynamoInput& input);
// The first character of a Delimiter, or nothing for an empty one.
std::optional<char> csv_options(std::string_view delimiter);
// TableCreationParameters as a CreateTable body, keeping only what an import creates.
models::dynamodb::requests::NewTable creation_parameters(const DynamoInput& parameters);
// ExportArn or ImportArn: required, 37 to 1024 characters, otherwise unparsed.
std::string job_arn(const DynamoInput& input, std::string_view member, std::string_view label);
// TableArn (1 to 1024 characters), the page size `member` (1 to 25) and NextToken.
ListJobs list_jobs(const DynamoInput& input, std::string_view member, std::string_view label);

}  // namespace quoravin::routes::dynamodb::decode::exports
