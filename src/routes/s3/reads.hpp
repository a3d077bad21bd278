// The preconditions and byte ranges of S3 object reads, and GetObject and HeadObject answered
// from them: `conditional` weighs the four conditional headers against a record, `parse_range`
// turns a "range" header into a byte interval, `get` reads the version through the S3 service.
// Stateless functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "models/s3/records.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::reads {

enum class Precondition { Proceed, NotModified };

// In order: If-Match that does not match is 412 "PreconditionFailed"; If-None-Match that
// matches is 304; without If-Match, If-Unmodified-Since earlier than the record's second is
// 412; without If-None-Match, If-Modified-Since not earlier than it is 304. Dates that do not
// read are ignored.
Precondition conditional(const AwsRequest& request, const models::s3::Object& object);

// True when a comma-separated piece of `header`, trimmed of white space, is "*" or equals
// `etag` byte for byte (quotes included).
bool etag_matches(std::string_view header, std::string_view etag);

// Seconds since the Unix epoch of an RFC 2822 date ("Tue, 15 Dec 2026 14:03:37 GMT", with an
// optional day name, numeric or named zones); none when the text is not such a date.
std::optional<std::int64_t> parse_date(std::string_view text);

// The bytes [start, end) a "range" header asks of an object of `size` bytes.
struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const Range&) const = default;
};

// None (the whole object) unless the value is "bytes=first-last", "bytes=first-" or
// "bytes=-suffix" with unsigned decimal numbers; "InvalidRange" "The requested range is not
// satisfiable" (416) when the range holds no byte of the object.
std::optional<Range> parse_range(std::string_view value, std::uint64_t size);

// Applies the "response-…" query parameters of a read to its reply: the content type, and the
// "content-language", "cache-control", "content-disposition", "content-encoding" and "expires"
// headers (each replacing any header of that name).
void apply_overrides(const AwsRequest& request, AwsResponse& reply);

// Removes the "x-amz-checksum-" headers from a reply whose body is not the whole object (a range,
// or none at all for 304), which the stored checksums describe.
void drop_checksums(AwsResponse& reply);

// GetObject or HeadObject of `key` (its "versionId" query): 200, 206, 304 or the error; a read
// stopped by a delete marker answers its error document with the marker's version headers.
AwsResponse get(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket,
                const std::string& key);

}  // namespace quoravin::routes::s3::reads
