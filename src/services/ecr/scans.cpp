/*
 * Answers a request for the scan of one image. The repository is opened, the requested id is
 * parsed, and the registry is asked for the manifest; the result pairs the image's id with the
 * current time. An id that can't be parsed and a manifest that isn't there end in the same
 * ImageNotFoundException.
 */
#include <chrono>
#include <variant>

#include "clients/client_error.hpp"
#include "clients/registry/registry.hpp"
#include "services/ecr/ecr.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ecr {

namespace {

// A missing digest or tag is printed as the word null: a request for tag v1 alone gives
// {imageDigest:'null', imageTag:'v1'}.
AwsError scanned_image_not_found(const Ecr& ecr, const RepositoryName& name,
                                 const models::ecr::RequestedImage& requested) {
    return AwsError("ImageNotFoundException",
                    "The image with imageId {imageDigest:'" +
                        requested.image_digest.value_or("null") + "', imageTag:'" +
                        requested.image_tag.value_or("null") +
                        "'} does not exist within the repository with name '" + name.as_str() +
                        "' in the registry with id '" + ecr.account() + "'",
                    400);
}

}  // namespace

ScanResult Ecr::image_scan(const Region& region, const RepositoryName& name,
                           const models::ecr::RequestedImage& requested) const {
    const auto repository = open(region, name);
    const auto identified = requested.identify();
    if (std::holds_alternative<models::ecr::ImageFailure>(identified)) {
        throw scanned_image_not_found(*this, name, requested);
    }
    const auto& image = std::get<models::ecr::IdentifiedImage>(identified);
    // A tag is asked for by name also when a digest comes with it; the digest must then match.
    const auto* tag = image.tag();
    // One of the two pointers must be set, since the lookup below reads the digest without a check
    // when there is no tag.
    const auto* digest = image.digest();
    std::optional<models::ecr::Manifest> manifest;
    try {
        manifest = registry_->manifest(repository.path(),
                                       tag != nullptr ? tag->as_str() : digest->as_str());
    } catch (const clients::ClientError& error) {
        throw registry_failure(error);
    }
    if (!manifest) throw scanned_image_not_found(*this, name, requested);
    if (tag != nullptr && digest != nullptr && manifest->digest != digest->as_str()) {
        throw AwsError("InvalidParameterException", "Image tag does not match digest", 400);
    }
    // The digest comes from the manifest, so a request by tag alone still gets one back; the tag
    // is present only if asked for.
    models::ecr::ImageId id{manifest->digest, std::nullopt};
    if (tag != nullptr) id.image_tag = tag->as_str();
    return ScanResult{std::move(id), clock_->now()};
}

}  // namespace quoravin::services::ecr
