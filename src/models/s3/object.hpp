// Object: one version of an S3 object (also one uploaded part), the record a bucket files under a
// key, and the reply to a read of it. A plain value while it is built; shared once sealed
// (sealed.hpp). Its one JSON form, which the S3 catalog stores, is written and read as the other
// records' are (records.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/request.hpp"
#include "models/tag.hpp"

namespace quoravin::models::s3 {

using date_time::Instant;
using tag::Tag;

// Lower-case header name → value. Names that begin with "x-quoravin-" are the service's internal
// entries; replies never show them.
using Headers = std::map<std::string, std::string>;

struct Object {
    std::string blob;  // the body's key in the blob store
    std::string etag;  // as the ETag header carries it, double quotes included
    std::uint64_t size = 0;
    Instant modified{};
    Headers headers;
    std::vector<Tag> tags;
    std::optional<std::string> version_id;  // none: filed under "null" by the catalog
    bool delete_marker = false;
    std::uint64_t sequence = 0;  // orders the versions of one key; 0 when unversioned
    std::optional<std::string> retention_mode;  // "GOVERNANCE" or "COMPLIANCE"
    std::optional<Instant> retain_until;
    bool legal_hold = false;

    // All twelve members equal; times to the nanosecond.
    bool operator==(const Object&) const = default;

    // The reply to a GET or HEAD of this version: `body` and `status`, the stored
    // "content-type" (else "binary/octet-stream"), then "etag", "last-modified",
    // "accept-ranges", the stored headers in name order except "content-type" and the internal
    // ones, and the Object Lock headers that apply.
    AwsResponse response(Body body, std::uint16_t status) const;
};

// A stored record that does not read. what() names the fault, the member it concerns (when it is
// not the record as a whole) and the line and column where it was found:
// "objects.a.size: invalid value: integer `-1`, expected u64 at line 1 column 37",
// "duplicate field `blob` at line 3 column 7".
struct UnreadableRecord : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The compact JSON form, members in declared order. Writing cannot fail.
std::string encode(const Object& object);
// Reads the JSON form (text or bytes alike), as the records' readers do (records.hpp). Throws
// UnreadableRecord.
Object read_object(std::string_view text);

}  // namespace quoravin::models::s3
