// Object annotations: small named payloads (1 to 65,536 bytes, at most 100 a version) attached
// to one object version, kept sealed under the store's key in the version's header
// "x-quoravin-annotations" (a JSON document: name → {"etag", "modified", "sealed", "size",
// "version"}), the seal bound to the bucket, key, body, version and name. Writing them needs the
// bucket's annotation table enabled. Changes go through the bucket's gate and commit; reads take
// no gate. Free functions over the S3 state; safe from any thread.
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
std::string annotation_plaintext(S3State& s3, std::string_view bucket, std::string_view key,
                                 const models::s3::Object& version, std::string_view name,
                                 const nlohmann::json& record);

// The record of annotation `name` with its "payload" (standard base64). Throws "InvalidArgument"
// "Invalid annotation name" (400), the version lookup's errors, the parent rule's,
// "NoSuchAnnotation" (404) and the opening's errors.
nlohmann::json annotation(S3State& s3, std::string_view bucket, const std::string& key,
                          const std::optional<std::string>& version, std::string_view name);

// Stores (or replaces) annotation `name` and answers its record. Throws 400 for a bad name or
// payload size, "InvalidBucketState" (400) without an enabled annotation table, the lookup's
// and the parent rule's errors, the seal's, "PreconditionFailed" "Object changed" (412),
// "TooManyAnnotations" (400) and the commit's.
nlohmann::json put_annotation(S3State& s3, std::string_view bucket, const std::string& key,
                              const std::optional<std::string>& version, std::string_view name,
                              std::string_view payload,
                              const std::optional<std::string>& expected_etag);

// One page of the version's annotation names: {"names", "next", "version"}. Throws
// "InvalidArgument" (400) for a count outside 1 to 100 or a foreign token, and the lookup's,
// the parent rule's and the document's errors.
nlohmann::json list_annotations(S3State& s3, std::string_view bucket, const std::string& key,
                                const std::optional<std::string>& version, std::string_view prefix,
                                std::size_t most, const std::optional<std::string>& token);

// Removes annotation `name` (none there is no error). Throws 400 for a bad name, the lookup's
// errors, "PreconditionFailed" (412) and the commit's.
void delete_annotation(S3State& s3, std::string_view bucket, const std::string& key,
                       const std::optional<std::string>& version, std::string_view name,
                       const std::optional<std::string>& expected_etag);

}  // namespace quoravin::services::s3::reports
