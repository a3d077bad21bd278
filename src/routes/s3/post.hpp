// Browser POST uploads to a bucket: the admission bound, the multipart/form-data codec, the
// check of the signed POST policy against the form, the PutObject request the form stands for
// and the POST reply made from the PUT's. The codec works on request-owned values and is safe
// from any thread; the admission is one process-wide counter.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/request.hpp"
#include "routes/s3/permits.hpp"

namespace quoravin::routes::s3::post {

// Every POST form is held in memory; past this size it is refused.
inline constexpr std::size_t max_form_bytes = 16'777'216;
// At most this many POST uploads are processed at a time in the whole process.
inline constexpr int admission_permits = 2;

// One of the process-wide upload permits, released when destroyed. Move-only.
using Permit = permits::Permit;

// Takes a permit without waiting. Throws "SlowDown" "POST upload concurrency limit reached;
// retry" (503) when every permit is taken.
Permit admit();

// Field name (ASCII lower case) → value, in name order.
using Fields = std::map<std::string, std::string, std::less<>>;

struct Upload {
    Fields fields;
    std::string filename;  // the file part's "filename" parameter, as sent
    std::string content;   // the file's bytes

    // The PutObject request the form stands for, after checking the policy against the form
    // at `now`: path "/" + bucket + "/" + the percent-encoded object key, the region of the
    // form's credential (not checked against the enabled regions here), "host" and the headers
    // the form may set, the file as body, and the POST's `request_id`.
    // Throws "InvalidRequest" (400), "AccessDenied" (403), "EntityTooLarge" (400) or
    // "NotImplemented" (501).
    AwsRequest request(std::string_view bucket, std::string_view host, std::string_view request_id,
                       models::date_time::Instant now) const;

    // The POST reply of a successful PUT reply: its status replaced by success_action_status
    // (default 204); for 201 a PostResponse body naming `bucket`, `key` and the PUT's ETag.
    // Throws "InvalidRequest" (400) for another status.
    AwsResponse success(AwsResponse put, std::string_view bucket, std::string_view key) const;

    // The object key the form names: the "key" field with every "${filename}" replaced by the
    // file's base name. Throws "InvalidRequest" (400) without a "key" field and
    // "InvalidArgument" "User key must have a length greater than 0." (400) when the key is
    // empty.
    std::string key() const;
};

// Reads a multipart/form-data body with the boundary of `content_type`. Throws "EntityTooLarge"
// "POST form exceeds 16MiB limit" (413) or "InvalidRequest" "Invalid multipart upload form"
// (400).
Upload parse(std::string_view content_type, std::string_view body);

// The value of the parameter `name` (case-sensitive) of a header value such as
// `form-data; name="key"`, double quotes at both ends removed; nothing when absent. The first
// ";"-separated piece is never a parameter.
std::optional<std::string> parameter(std::string_view value, std::string_view name);

}  // namespace quoravin::routes::s3::post
