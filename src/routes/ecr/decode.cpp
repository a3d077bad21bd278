#include "routes/ecr/decode.hpp"

#include <optional>

#include "models/aws/json_members.hpp"
#include "models/json/reader.hpp"

namespace quoravin::routes::ecr::decode {

namespace {

using models::aws::json_members::Members;
using models::aws::json_members::Rules;
using nlohmann::json;

AwsError missing(std::string_view member) {
    return models::ecr::invalid(member, "Member must not be null");
}

// ECR reads a member of the wrong type (and a list's element of the wrong type) as absent;
// only a missing required string is refused.
constexpr Rules rules{.wrong_type = Rules::WrongType::absent, .missing = missing};

Members members(const json& value) { return {value, rules}; }

std::optional<std::string> text(const json& value, std::string_view member) {
    return members(value).text(member);
}

const json& object(const json& value, std::string_view member) {
    static const json none = json::object();
    const auto* found = members(value).structure(member);
    return found != nullptr ? *found : none;
}

}  // namespace

json body(std::string_view bytes) {
    if (bytes.empty()) return json::object();
    try {
        return models::json::parse(bytes);
    } catch (const models::json::SyntaxError& error) {
        throw AwsError("SerializationException",
                       std::string("Request body is not valid JSON: ") + error.what(), 400);
    }
}

std::string required(const json& value, std::string_view member) {
    return members(value).required_text(member);
}

models::ecr::RepositoryName name(const json& value) {
    return models::ecr::RepositoryName::parse(required(value, "repositoryName"));
}

std::vector<models::ecr::RepositoryName> names(const json& value) {
    std::vector<models::ecr::RepositoryName> out;
    for (const auto& named : strings(value, "repositoryNames")) {
        out.push_back(models::ecr::RepositoryName::parse(named));
    }
    return out;
}

std::vector<std::string> strings(const json& value, std::string_view member) {
    return members(value).strings(member);
}

models::ecr::TagStatus tag_status(const json& value) {
    const auto status = text(object(value, "filter"), "tagStatus");
    return status ? models::ecr::TagStatus::parse(*status) : models::ecr::TagStatus();
}

models::ecr::RequestedImage requested_image(const json& value) {
    return {text(value, "imageDigest"), text(value, "imageTag")};
}

models::ecr::RequestedImage image_id(const json& value) {
    return requested_image(object(value, "imageId"));
}

std::vector<models::ecr::RequestedImage> requested_images(const json& value) {
    std::vector<models::ecr::RequestedImage> out;
    const auto* ids = members(value).list("imageIds");
    if (ids == nullptr) return out;
    for (const auto& element : *ids) out.push_back(requested_image(element));
    return out;
}

bool flag(const json& value, std::string_view member) {
    return members(value).boolean(member).value_or(false);
}

bool scan_on_push(const json& value) {
    return flag(object(value, "imageScanningConfiguration"), "scanOnPush");
}

std::vector<models::tag::Tag> tags(const json& value) {
    std::vector<models::tag::Tag> out;
    const auto* found = members(value).list("tags");
    if (found == nullptr) return out;
    for (const auto& element : *found) {
        auto key = required(element, "Key");
        out.push_back({std::move(key), required(element, "Value")});
    }
    return out;
}

models::ecr::NewRepository new_repository(const json& value) {
    const auto mutability = text(value, "imageTagMutability");
    const auto tag_mutability = mutability ? models::ecr::TagMutability::parse(*mutability)
                                           : models::ecr::TagMutability::mutable_tags();
    const auto& encryption = object(value, "encryptionConfiguration");
    const auto type = text(encryption, "encryptionType").value_or("AES256");
    auto repository_name = name(value);
    const bool scan = scan_on_push(value);
    const auto kms_key = text(encryption, "kmsKey");
    auto checked = models::ecr::Encryption::parse(
        type, kms_key ? std::optional<std::string_view>(*kms_key) : std::nullopt);
    auto held = tags(value);
    models::ecr::check_tags(held);
    return {std::move(repository_name), std::move(checked), std::move(held), tag_mutability, scan};
}

models::ecr::NewImage new_image(const json& value) {
    models::ecr::NewImage out;
    out.image_manifest = required(value, "imageManifest");
    out.manifest_media_type = text(value, "imageManifestMediaType");
    if (const auto tag = text(value, "imageTag"))
        out.image_tag = models::ecr::ImageTag::parse(*tag);
    if (const auto digest = text(value, "imageDigest")) {
        out.image_digest = models::ecr::ImageDigest::parse(*digest);
    }
    return out;
}

}  // namespace quoravin::routes::ecr::decode
