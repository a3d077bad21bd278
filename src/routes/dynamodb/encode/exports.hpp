// The replies of the export and import operations: export and import descriptions, their list
// pages and their parts, every listed member written (null when absent). Stateless; safe from
// any thread.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "models/dynamodb/exports.hpp"
#include "models/dynamodb/imports.hpp"
#include "models/dynamodb/index.hpp"
#include "models/dynamodb/key.hpp"

namespace quoravin::routes::dynamodb::encode::exports {

using models::dynamodb::exports::ExportDescription;
using models::dynamodb::exports::JobPage;
using models::dynamodb::imports::ImportDescription;

// The 21 members of an ExportDescription.
nlohmann::json export_description(const ExportDescription& description);
// The 19 members of an ImportTableDescription.
nlohmann::json import_description(const ImportDescription& description);
// {"ExportSummaries": [...], "NextToken": text or null}.
nlohmann::json export_page(const JobPage<ExportDescription>& page);
// {"ImportSummaryList": [...], "NextToken": text or null}.
nlohmann::json import_page(const JobPage<ImportDescription>& page);
// Writes "FailureCode" and "FailureMessage" (nulls without a failure) into `out`.
void failure(const std::optional<models::dynamodb::exports::JobFailure>& failure, nlohmann::json& out);
// {"S3Bucket", "S3BucketOwner", "S3KeyPrefix"}.
nlohmann::json source(const models::dynamodb::imports::S3Source& source);
// {"AttributeName": name, "AttributeType": "S", "N" or "B"}.
nlohmann::json definition(const models::dynamodb::key::AttributeDefinition& definition);
// {"IndexName", "KeySchema", "OnDemandThroughput", "Projection", "ProvisionedThroughput"}.
nlohmann::json index(const models::dynamodb::index::NewIndex& index);

}  // namespace quoravin::routes::dynamodb::encode::exports
