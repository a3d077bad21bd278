// The request members of the ECR API, read through the shared member reader under ECR's rules: a
// member (or list element) of the wrong type counts as absent, and only a missing required
// string is refused. Each reader takes the decoded body and throws the first AwsError it meets,
// in the order its comment gives. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/ecr/records.hpp"

namespace quoravin::routes::ecr::decode {

// An empty body is an empty object; text that is not JSON is "SerializationException" (400)
// "Request body is not valid JSON: {detail}".
nlohmann::json body(std::string_view bytes);
// The string member, else "InvalidParameterException" (400) "Invalid parameter at '{member}'
// failed to satisfy constraint: 'Member must not be null'".
std::string required(const nlohmann::json& value, std::string_view member);
// "repositoryName": required, then RepositoryName::parse.
models::ecr::RepositoryName name(const nlohmann::json& value);
// The string elements of "repositoryNames" when it is an array (others skipped), each parsed;
// otherwise none.
std::vector<models::ecr::RepositoryName> names(const nlohmann::json& value);
// The string elements of the array `member`, in order; none when it is not an array.
std::vector<std::string> strings(const nlohmann::json& value, std::string_view member);
// "filter"."tagStatus" when a string, parsed; otherwise ANY.
models::ecr::TagStatus tag_status(const nlohmann::json& value);
// "imageDigest" and "imageTag" of one image-id object, each when a string; never throws.
models::ecr::RequestedImage requested_image(const nlohmann::json& value);
// The image id of "imageId" (none of its members when it is no object); never throws.
models::ecr::RequestedImage image_id(const nlohmann::json& value);
// The image id of each element of "imageIds" when it is an array, in order; otherwise none.
std::vector<models::ecr::RequestedImage> requested_images(const nlohmann::json& value);
// The boolean member, else false.
bool flag(const nlohmann::json& value, std::string_view member);
// "imageScanningConfiguration"."scanOnPush" when a boolean, else false.
bool scan_on_push(const nlohmann::json& value);
// Each element of the array "tags" with its required "Key" and "Value"; none when no array.
std::vector<models::tag::Tag> tags(const nlohmann::json& value);
// CreateRepository's input: the tag mutability (default MUTABLE), the encryption type (default
// "AES256"), the name, scan on push (default false), the KMS key, the encryption checked, the
// tags (models::ecr::check_tags).
models::ecr::NewRepository new_repository(const nlohmann::json& value);
// PutImage's input: "imageManifest" required, the media type, the tag, the digest.
models::ecr::NewImage new_image(const nlohmann::json& value);

}  // namespace quoravin::routes::ecr::decode
