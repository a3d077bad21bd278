// The records of DynamoDB's imports from S3: what the request layer decodes for the service
// (ImportRequest with its source and CSV options) and what the service keeps and answers
// (ImportDescription). Plain values with deep copies; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/exports.hpp"
#include "models/dynamodb/requests.hpp"

namespace quoravin::models::dynamodb::imports {

using date_time::Instant;

enum class ImportStatus { IN_PROGRESS, COMPLETED, FAILED };
enum class InputCompressionType { NONE, GZIP, ZSTD };

struct S3Source {
    std::string s3_bucket;
    std::optional<std::string> s3_bucket_owner;
    std::optional<std::string> s3_key_prefix;
    bool operator==(const S3Source&) const = default;
};

struct CsvOptions {
    // "," when absent.
    std::optional<char> delimiter;
    std::optional<std::vector<std::string>> header_list;
    bool operator==(const CsvOptions&) const = default;
};

struct ImportRequest {
    requests::NewTable table_creation_parameters;
    S3Source s3_bucket_source;
    std::optional<std::string> client_token;
    std::optional<CsvOptions> input_format_options;
    ImportFormat input_format = ImportFormat::DYNAMODB_JSON;
    std::optional<InputCompressionType> input_compression_type;
    bool operator==(const ImportRequest&) const = default;
};

struct ImportDescription {
    std::string import_arn;
    ImportStatus import_status = ImportStatus::IN_PROGRESS;
    std::string table_arn;
    // Absent when the source could not be read.
    std::optional<std::string> table_id;
    S3Source s3_bucket_source;
    std::string cloud_watch_log_group_arn;
    std::optional<std::string> client_token;
    std::optional<exports::JobFailure> failure;
    ImportFormat input_format = ImportFormat::DYNAMODB_JSON;
    std::optional<CsvOptions> input_format_options;
    std::optional<InputCompressionType> input_compression_type;
    requests::NewTable table_creation_parameters;
    std::uint64_t processed_size_bytes = 0;
    std::uint64_t processed_item_count = 0;
    std::uint64_t imported_item_count = 0;
    std::uint64_t error_count = 0;
    Instant start_time{};
    std::optional<Instant> end_time;
    bool operator==(const ImportDescription&) const = default;
};

}  // namespace quoravin::models::dynamodb::imports
