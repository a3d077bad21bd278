// The object operations only directory buckets have: appending at a write offset and
// RenameObject. Stateless; the S3 service object does its own locking.
#include "models/error.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/directory.hpp"
#include "routes/s3family/encode.hpp"
#include "routes/s3/reads.hpp"
#include "services/s3/components.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/renames.hpp"

namespace quoravin::routes::s3::directory {

using models::error::AwsError;

namespace {

// An absent header returns nullopt before reads::parse_date is reached, so the parser sees only
// values the client really sent.
services::s3::directory::DateHeader date_header(const AwsRequest& request, std::string_view name) {
    const auto value = request.header(name);
    if (!value) return std::nullopt;
    return std::optional<std::int64_t>(reads::parse_date(*value));
}

// Copies the value into a string the conditions can own. A header sent with an empty value stays
// an engaged empty string, distinct from one that was not sent.
std::optional<std::string> text_header(const AwsRequest& request, std::string_view name) {
    const auto value = request.header(name);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// The four conditions of one object, from the headers named `prefix` + "if-…".
services::s3::directory::ObjectConditions object_conditions(const AwsRequest& request,
                                                            const std::string& prefix) {
    // The braces fill the fields by position, two texts and then two dates; swapping two of the
    // same kind would still compile and test the wrong condition.
    return {text_header(request, prefix + "if-match"),
            text_header(request, prefix + "if-none-match"),
            date_header(request, prefix + "if-modified-since"),
            date_header(request, prefix + "if-unmodified-since")};
}

}  // namespace

// The source's conditions come first and the destination's second. The empty prefix makes the
// destination use the plain names, so "if-match" guards the destination and
// "x-amz-rename-source-if-match" the source.
services::s3::directory::RenameRequest rename_request(const AwsRequest& request) {
    services::s3::directory::RenameRequest rename;
    rename.conditions = {object_conditions(request, "x-amz-rename-source-"),
                         object_conditions(request, "")};
    rename.client_token = request.header("x-amz-client-token");
    rename.if_none_match = request.header("if-none-match");
    // Besides the parsed conditions, the headers are kept as sent. The match is on lower-case
    // names and on the prefix alone, so any header beginning with "if-" is collected.
    for (const auto& [name, value] : request.headers) {
        if (name.starts_with("if-") || name.starts_with("x-amz-rename-source-if-")) {
            rename.condition_headers.emplace(name, value);
        }
    }
    return rename;
}

AwsResponse append(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket, const std::string& key) {
    // A missing header becomes empty text, which unsigned_decimal refuses, so missing and
    // malformed offsets share one error. An offset of 0 is valid.
    const auto offset = unsigned_decimal(request.header("x-amz-write-offset-bytes").value_or(""));
    if (!offset) throw AwsError("InvalidArgument", "Invalid WriteOffsetBytes", 400);
    const auto stored = s3.directory().append_directory_object(
        request.headers, request.body.view(), bucket, key, *offset, decode::headers(request));
    return s3family::encode::empty(200)
        .with_header("etag", stored->etag)
        .with_header("x-amz-object-size", std::to_string(stored->size));
}

AwsResponse rename(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket, const std::string& key) {
    const auto header = request.header("x-amz-rename-source");
    if (!header) throw AwsError("InvalidArgument", "RenameSource required", 400);
    auto source = decode::key(*header);
    if (!request.body.view().empty()) {
        throw AwsError("InvalidRequest", "RenameObject has no body", 400);
    }
    // One leading slash is dropped, after decoding: "/a" and "a" name the same source, while "//a"
    // becomes "/a".
    if (source.starts_with('/')) source.erase(0, 1);
    s3.directory().rename_directory_object(rename_request(request), bucket, key, source);
    return s3family::encode::empty(200);
}

}  // namespace quoravin::routes::s3::directory
