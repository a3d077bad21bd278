// Object annotations: small named payloads (1 to 65,536 bytes, at most 100 a version) attached
// to one object version, kept sealed under the store's key in the version's header
// "x-quoravin-annotations" (a JSON document: name → {"etag", "modified", "sealed", "size",
// "version"}), the seal bound to the bucket, key, body, version and name. Writing them needs the
// bucket's annotation table enabled. Changes go through the bucket's gate and commit; reads take
// no gate. The helpers of the document and the seal; the four operations are the report
// configurations component's (configurations.hpp). Safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::reports {

// The version header that holds the annotations document; never rendered.
inline constexpr std::string_view annotations_header = "x-quoravin-annotations";

// The version's annotations document (empty without the header). Throws "InternalFailure"
// "Invalid annotation state" (500) for a header that is not a JSON object.
nlohmann::json annotations(const models::s3::Object& version);

// The associated data of a seal: ["s3-annotation-v1", bucket, key, blob, version id or null,
// name] as compact JSON.
std::string annotation_context(std::string_view bucket, std::string_view key,
                               const models::s3::Object& version, std::string_view name);

// Refuses a version encrypted otherwise than with SSE-S3: "NotImplemented" (501).
void validate_annotation_parent(const models::s3::Object& version);

// The payload of the annotation `record` named `name` of the version. Throws "InternalFailure"
// (500) "Invalid sealed annotation state" or "Invalid sealed annotation length", and the
// store's refusal to open the seal.
std::string annotation_plaintext(const S3Components& s3, std::string_view bucket,
                                 std::string_view key, const models::s3::Object& version,
                                 std::string_view name, const nlohmann::json& record);

}  // namespace quoravin::services::s3::reports
