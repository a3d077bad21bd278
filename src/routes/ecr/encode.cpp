#include "routes/ecr/encode.hpp"

#include "routes/protocol/reply.hpp"

namespace quoravin::routes::ecr::encode {

using nlohmann::json;

json epoch(models::date_time::Instant instant) { return protocol::reply::epoch_seconds(instant); }

json repository(const models::ecr::Repository& repository) {
    json encryption{{"encryptionType", repository.encryption.encryption_type}};
    if (repository.encryption.kms_key) encryption["kmsKey"] = *repository.encryption.kms_key;
    return json{
        {"createdAt", epoch(repository.created_at)},
        {"encryptionConfiguration", std::move(encryption)},
        {"imageScanningConfiguration", {{"scanOnPush", repository.scan_on_push}}},
        {"imageTagMutability", std::string(repository.tag_mutability.text())},
        {"registryId", repository.registry_id},
        {"repositoryArn", repository.arn},
        {"repositoryName", repository.name.as_str()},
        {"repositoryUri", repository.uri},
    };
}

json tags(const std::vector<models::tag::Tag>& tags) {
    auto out = json::array();
    for (const auto& tag : tags) out.push_back({{"Key", tag.key}, {"Value", tag.value}});
    return out;
}

json image_id(const models::ecr::ImageId& id) {
    json out{{"imageDigest", id.image_digest}};
    if (id.image_tag) out["imageTag"] = *id.image_tag;
    return out;
}

json image(std::string_view account, const models::ecr::RepositoryName& name,
           const models::ecr::Image& image) {
    return json{{"imageId", image_id(image.image_id)},
                {"imageManifest", image.manifest},
                {"imageManifestMediaType", image.manifest_media_type},
                {"registryId", account},
                {"repositoryName", name.as_str()}};
}

json detail(std::string_view account, const models::ecr::RepositoryName& name,
            const models::ecr::ImageDetail& detail) {
    json out{{"imageDigest", detail.image_digest},
             {"imageManifestMediaType", detail.manifest_media_type},
             {"imageSizeInBytes", detail.image_size_in_bytes},
             {"registryId", account},
             {"repositoryName", name.as_str()}};
    if (detail.artifact_media_type) out["artifactMediaType"] = *detail.artifact_media_type;
    if (!detail.image_tags.empty()) {
        auto tags = json::array();
        for (const auto& tag : detail.image_tags) tags.push_back(tag.as_str());
        out["imageTags"] = std::move(tags);
    }
    return out;
}

json failure(const models::ecr::ImageFailure& failure) {
    auto id = json::object();
    if (failure.image_id.image_digest) id["imageDigest"] = *failure.image_id.image_digest;
    if (failure.image_id.image_tag) id["imageTag"] = *failure.image_id.image_tag;
    return json{{"failureCode", failure.failure_code},
                {"failureReason", failure.failure_reason},
                {"imageId", std::move(id)}};
}

json scan_status() {
    return json{{"description", "The scan was completed successfully."}, {"status", "COMPLETE"}};
}

json scan_findings(models::date_time::Instant completed_at) {
    return json{{"findingSeverityCounts", json::object()},
                {"findings", json::array()},
                {"imageScanCompletedAt", epoch(completed_at)},
                {"vulnerabilitySourceUpdatedAt", epoch(completed_at)}};
}

json authorization(std::string_view token, std::string_view proxy_endpoint,
                   models::date_time::Instant expires_at) {
    return json{{"authorizationToken", token},
                {"expiresAt", epoch(expires_at)},
                {"proxyEndpoint", proxy_endpoint}};
}

}  // namespace quoravin::routes::ecr::encode
