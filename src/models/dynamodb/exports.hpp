// The records of DynamoDB's exports to S3: what the request layer decodes for the service
// (ExportRequest, ListJobs) and what the service keeps and answers (ExportDescription, JobPage).
// Plain values with deep copies; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/date_time.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/names.hpp"

namespace quoravin::models::dynamodb::exports {

using date_time::Instant;

enum class ExportStatus { IN_PROGRESS, COMPLETED, FAILED };
enum class ExportFormat { DYNAMODB_JSON, ION };
enum class ExportViewType { NEW_IMAGE, NEW_AND_OLD_IMAGES };

// A full export of the table as it was at one instant.
struct FullScope {
    Instant export_time{};
    bool operator==(const FullScope&) const = default;
};

// The changes of the table between two instants, with the images the view type keeps.
struct IncrementalScope {
    Instant from_time{};
    Instant to_time{};
    ExportViewType view_type = ExportViewType::NEW_AND_OLD_IMAGES;
    bool operator==(const IncrementalScope&) const = default;
};

using ExportScope = std::variant<FullScope, IncrementalScope>;

// Where an export writes; only the bucket and the prefix steer it, the rest is carried.
struct S3Destination {
    std::string s3_bucket;
    std::optional<std::string> s3_bucket_owner;
    std::optional<std::string> s3_prefix;
    std::optional<std::string> s3_sse_algorithm;
    std::optional<std::string> s3_sse_kms_key_id;
    bool operator==(const S3Destination&) const = default;
};

// The error that stopped a job: FailureCode and FailureMessage.
struct JobFailure {
    std::string code;
    std::string message;
    bool operator==(const JobFailure&) const = default;
};

// What a completed export reports.
struct ExportCompletion {
    std::string export_manifest;
    std::uint64_t item_count = 0;
    std::uint64_t billed_size_bytes = 0;
    bool operator==(const ExportCompletion&) const = default;
};

struct ExportDescription {
    std::string export_arn;
    ExportStatus export_status = ExportStatus::IN_PROGRESS;
    Instant start_time{};
    std::optional<Instant> end_time;
    std::optional<ExportCompletion> completion;
    std::string table_arn;
    std::string table_id;
    ExportScope scope;
    std::optional<std::string> client_token;
    S3Destination destination;
    std::optional<JobFailure> failure;
    ExportFormat export_format = ExportFormat::DYNAMODB_JSON;
    bool operator==(const ExportDescription&) const = default;
};

struct IncrementalRequest {
    std::optional<Instant> export_from_time;
    std::optional<Instant> export_to_time;
    std::optional<ExportViewType> export_view_type;
    bool operator==(const IncrementalRequest&) const = default;
};

struct ExportRequest {
    TableRef table;
    S3Destination destination;
    std::optional<std::string> client_token;
    std::optional<Instant> export_time;
    std::optional<ExportType> export_type;
    std::optional<ExportFormat> export_format;
    std::optional<IncrementalRequest> incremental;
    bool operator==(const ExportRequest&) const = default;
};

// A list request of either job kind (ListExports, ListImports).
struct ListJobs {
    std::optional<std::int64_t> max_results;
    std::optional<std::string> table_arn;
    std::optional<std::string> next_token;
    bool operator==(const ListJobs&) const = default;
};

// One page of job descriptions in ledger order; the token names the first job of the next page.
template <typename T>
struct JobPage {
    std::vector<T> jobs;
    std::optional<std::string> next_token;
    bool operator==(const JobPage&) const = default;
};

}  // namespace quoravin::models::dynamodb::exports
