// The Iceberg table metadata files of S3 Tables: the "s3://" locations, the Iceberg type
// grammar, and the checks of a metadata document as a client commits it. Each table's files
// live in the backing bucket of its table bucket under the table's warehouse
// ("s3://<backing bucket>/<table id>"); its metadata files under "<warehouse>/metadata/", named
// "<uuid>.metadata.json". The reads and writes of the files through S3 are TableStore's
// (table_store.hpp). Stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quoravin::services::s3tables::iceberg {

// The largest metadata file read: 16 MiB, that size accepted.
inline constexpr std::uint64_t most_metadata_bytes = 16'777'216;
// The deepest nested type accepted (the outermost type is at depth 0).
inline constexpr int deepest_type = 64;

// The field ids of one type tree.
using IdSet = std::set<std::int64_t>;

// (bucket, key) of "s3://<bucket>/<key>". Throws "BadRequestException" "Invalid S3 Tables
// request" (400) without the scheme or a "/" after the bucket, for an empty key, a key segment
// "." or "..", and a key holding "\" or "%". An empty bucket and empty segments pass.
std::pair<std::string, std::string> s3_location(std::string_view location);

// Whether `value` is an integer from 1 to 2^63-1 not yet in `ids`; then it is added.
bool add_field_id(const nlohmann::json& value, IdSet& ids);

// Checks one Iceberg type at `depth`: a primitive name, "decimal(P,S)" (1 <= P <= 38, S <= P,
// white space around each number and a leading "+" allowed), "fixed[L]" (1 <= L <= 2^32-1), or
// a struct, list or map object whose field ids join `ids` and must be new there. Throws
// "BadRequestException" "Invalid S3 Tables request" (400) for anything else and past depth 64.
void validate_iceberg_type(const nlohmann::json& value, IdSet& ids, int depth);

// Whether `text` is a UUID in a standard form: hyphenated, 32 hexadecimal digits, braced
// "{...}" or "urn:uuid:...".
bool uuid_text(std::string_view text);

// The document of a metadata file's bytes, read with the system's JSON reader; throws
// "BadRequestException" "Invalid S3 Tables request" (400) for text that does not read or nests
// too deep.
nlohmann::json parse_document(std::string_view bytes);

// Checks a committed format-version 2 document of the table whose warehouse is `warehouse`:
// its identity, sequence number, schemas and their field ids, last column id, partition layouts and
// sort orders, snapshots and the current snapshot, refs and the metadata log. Every file reference
// found (manifest lists, manifests, earlier metadata files) goes to `reference`, which throws
// for one that is refused. Throws "BadRequestException" "Invalid S3 Tables request" (400).
using ReferenceCheck = std::function<void(const std::string& reference)>;
void check_document(const nlohmann::json& document, const std::string& warehouse,
                    const ReferenceCheck& reference);

}  // namespace quoravin::services::s3tables::iceberg
