#include "routes/dynamodb/decode/exports.hpp"

#include <string>
#include <string_view>

#include "models/dynamodb/messages.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/members.hpp"
#include "routes/dynamodb/decode/table.hpp"

namespace quoravin::routes::dynamodb::decode::exports {

namespace records = models::dynamodb::exports;
namespace import_records = models::dynamodb::imports;
using models::violations::Violations;

namespace {

// The structure that asks for an incremental export, as the request names it.
constexpr std::string_view incremental_window = "IncrementalExportSpecification";

// A member's path in the service's validation messages: the structure's name in lower camel
// case, a dot, the member's.
std::string member_path(std::string_view structure, std::string_view member) {
    std::string path(structure);
    if (!path.empty()) path[0] = static_cast<char>(path[0] - 'A' + 'a');
    return path + "." + std::string(member);
}

std::optional<models::date_time::Instant> instant(const DynamoInput& input, std::string_view member) {
    const auto stamp = input.timestamp(member);
    if (!stamp) return std::nullopt;
    return input::instant_of(*stamp);
}

std::optional<records::ExportFormat> parse_format(std::string_view text) {
    if (text == "DYNAMODB_JSON") return records::ExportFormat::DYNAMODB_JSON;
    if (text == "ION") return records::ExportFormat::ION;
    return std::nullopt;
}

std::optional<records::ExportViewType> parse_view(std::string_view text) {
    if (text == "NEW_IMAGE") return records::ExportViewType::NEW_IMAGE;
    if (text == "NEW_AND_OLD_IMAGES") return records::ExportViewType::NEW_AND_OLD_IMAGES;
    return std::nullopt;
}

std::optional<import_records::InputCompressionType> parse_compression(std::string_view text) {
    if (text == "NONE") return import_records::InputCompressionType::NONE;
    if (text == "GZIP") return import_records::InputCompressionType::GZIP;
    if (text == "ZSTD") return import_records::InputCompressionType::ZSTD;
    return std::nullopt;
}

std::optional<std::string_view> parse_algorithm(std::string_view text) {
    if (text == "AES256" || text == "KMS") return text;
    return std::nullopt;
}

// The pattern violation at the first character outside [,;:|\t ], then the length of exactly 1.
Violations delimiter_violations(std::string_view delimiter) {
    constexpr std::string_view label = "inputFormatOptions.csv.delimiter";
    Violations found;
    for (const char c : delimiter) {
        if (std::string_view(",;:|\t ").find(c) == std::string_view::npos) {
            found.push_back(models::violations::violation(
                delimiter, label, "Member must satisfy regular expression pattern: [,;:|\\t ]"));
            break;
        }
    }
    models::violations::add(found, models::violations::length(delimiter, label, 1, 1));
    return found;
}

}  // namespace

ExportRequest export_request(const DynamoInput& input) {
    const auto table_arn = input.text("TableArn");
    if (!table_arn) throw models::violations::error({models::violations::null("tableArn")});
    auto bucket = input.text("S3Bucket");
    auto algorithm = input.text("S3SseAlgorithm");
    const auto algorithm_checked = members::optional<std::string_view>(
        algorithm, "s3SseAlgorithm", {"AES256", "KMS"}, parse_algorithm);
    const auto format = members::optional<records::ExportFormat>(
        input.text("ExportFormat"), "exportFormat", {"DYNAMODB_JSON", "ION"}, parse_format);
    const auto type = members::optional<models::dynamodb::exports::ExportType>(
        input.text("ExportType"), "exportType", {"FULL_EXPORT", "INCREMENTAL_EXPORT"},
        models::dynamodb::parse<records::ExportType>);
    std::optional<records::IncrementalRequest> incremental;
    members::Checked<std::optional<records::ExportViewType>> view;
    if (const auto window = input.structure(incremental_window, incremental_window)) {
        view = members::optional<records::ExportViewType>(
            window->text("ExportViewType"), member_path(incremental_window, "exportViewType"),
            {"NEW_IMAGE", "NEW_AND_OLD_IMAGES"}, parse_view);
        incremental = records::IncrementalRequest{instant(*window, "ExportFromTime"),
                                                  instant(*window, "ExportToTime"),
                                                  view.value};
    }
    Violations found = models::violations::length(*table_arn, "tableArn", 1, 1024);
    if (!bucket) found.push_back(models::violations::null("s3Bucket"));
    models::violations::add(found, algorithm_checked.violations);
    models::violations::add(found, format.violations);
    models::violations::add(found, type.violations);
    models::violations::add(found, view.violations);
    models::violations::reject(found);
    if (!models::dynamodb::TableArn::parse(*table_arn)) {
        throw models::dynamodb::messages::invalid_table_arn(*table_arn);
    }
    ExportRequest out;
    out.table = models::dynamodb::TableRef::parse(*table_arn);
    out.destination = destination(input, std::move(*bucket), std::move(algorithm));
    out.export_time = instant(input, "ExportTime");
    out.client_token = input.text("ClientToken");
    out.export_format = format.value;
    out.export_type = type.value;
    out.incremental = std::move(incremental);
    return out;
}

S3Destination destination(const DynamoInput& input, std::string bucket,
                          std::optional<std::string> algorithm) {
    S3Destination out;
    out.s3_bucket = std::move(bucket);
    out.s3_sse_algorithm = std::move(algorithm);
    out.s3_bucket_owner = input.text("S3BucketOwner");
    out.s3_prefix = input.text("S3Prefix");
    out.s3_sse_kms_key_id = input.text("S3SseKmsKeyId");
    return out;
}

std::optional<char> csv_options(std::string_view delimiter) {
    if (delimiter.empty()) return std::nullopt;
    return delimiter.front();
}

ImportRequest import_request(const DynamoInput& input) {
    const auto source = input.structure("S3BucketSource", "S3BucketSource");
    const auto format = members::required<models::dynamodb::imports::ImportFormat>(
        input.text("InputFormat"), "inputFormat", {"DYNAMODB_JSON", "ION", "CSV"},
        models::dynamodb::parse<import_records::ImportFormat>);
    const auto compression = members::optional<import_records::InputCompressionType>(
        input.text("InputCompressionType"), "inputCompressionType", {"GZIP", "ZSTD", "NONE"},
        parse_compression);
    const auto parameters = input.structure("TableCreationParameters", "TableCreationParameters");
    Violations found;
    std::optional<std::string> bucket;
    if (!source) {
        found.push_back(models::violations::null("s3BucketSource"));
    } else if (!(bucket = source->text("S3Bucket"))) {
        found.push_back(models::violations::null("s3BucketSource.s3Bucket"));
    }
    models::violations::add(found, format.violations);
    std::optional<import_records::CsvOptions> options;
    if (const auto formats = input.structure("InputFormatOptions", "InputFormatOptions")) {
        if (const auto csv = formats->structure("Csv", "CsvOptions")) {
            const auto delimiter = csv->text("Delimiter");
            auto header = csv->strings("HeaderList");
            options.emplace();
            if (delimiter) {
                models::violations::add(found, delimiter_violations(*delimiter));
                options->delimiter = csv_options(*delimiter);
            }
            options->header_list = std::move(header);
        }
    }
    models::violations::add(found, compression.violations);
    if (!parameters) found.push_back(models::violations::null("tableCreationParameters"));
    models::violations::reject(found);

    ImportRequest out;
    out.client_token = input.text("ClientToken");
    out.s3_bucket_source.s3_bucket = std::move(*bucket);
    out.s3_bucket_source.s3_bucket_owner = source->text("S3BucketOwner");
    out.s3_bucket_source.s3_key_prefix = source->text("S3KeyPrefix");
    out.table_creation_parameters = creation_parameters(*parameters);
    out.input_format_options = std::move(options);
    out.input_format = format.value;
    out.input_compression_type = compression.value;
    return out;
}

models::dynamodb::requests::NewTable creation_parameters(const DynamoInput& parameters) {
    auto out = table::new_table(parameters);
    out.tags.clear();
    out.resource_policy.reset();
    out.local_indexes.reset();
    out.stream.reset();
    out.table_class.reset();
    out.deletion_protection.reset();
    return out;
}

std::string job_arn(const DynamoInput& input, std::string_view member, std::string_view label) {
    auto text = input.text(member);
    if (!text) throw models::violations::error({models::violations::null(label)});
    models::violations::reject(models::violations::length(*text, label, 37, 1024));
    return std::move(*text);
}

ListJobs list_jobs(const DynamoInput& input, std::string_view member, std::string_view label) {
    ListJobs out;
    out.table_arn = input.text("TableArn");
    out.max_results = input.long_integer(member);
    Violations found;
    if (out.table_arn) found = models::violations::length(*out.table_arn, "tableArn", 1, 1024);
    if (out.max_results) {
        models::violations::add(found, models::violations::at_least(*out.max_results, label, 1));
        models::violations::add(found, models::violations::at_most(*out.max_results, label, 25));
    }
    models::violations::reject(found);
    out.next_token = input.text("NextToken");
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::exports
