/*
 * Turns manifests and tags read from the registry into ECR's answers, without calling the registry
 * itself. For a lookup, identifier_of picks what to ask for, the caller fetches the manifest, and
 * located judges the result, which image_of then turns into an image. For listings, with_tag
 * gathers tags under their digest and takes sizes and types from detail_of. Bodies are parsed
 * leniently for details but strictly in media_type_of, which serves a manifest being put.
 */
#include "services/ecr/images.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "models/json/reader.hpp"

namespace quoravin::services::ecr {

namespace images {

namespace {

using nlohmann::json;

// The manifest body as JSON; text that is not JSON gives nothing.
std::optional<json> document_of(std::string_view body) {
    // Only a syntax error becomes an empty result; any other exception passes to the caller.
    try {
        return models::json::parse(body);
    } catch (const models::json::SyntaxError&) {
        return std::nullopt;
    }
}

std::uint64_t summed_sizes(const json& entries) {
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        const auto size = entry.find("size");
        if (size == entry.end()) continue;
        // The unsigned case comes first because is_number_integer is true for unsigned values too,
        // and a very large one would not fit the signed type. Entries without a usable size add
        // nothing: sizes 100, -5, "7" and 20 give 120.
        if (size->is_number_unsigned()) {
            total += size->get<std::uint64_t>();
        } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
            total += static_cast<std::uint64_t>(size->get<std::int64_t>());
        }
    }
    return total;
}

}  // namespace

// A failed lookup gives an empty id, so callers that must tell the two apart check found() first.
ImageId Located::id() const {
    const auto* image = found();
    if (image == nullptr) return {};
    return ImageId{image->manifest.digest, image->tag};
}

// The flag is true for a digest and false for a tag. An image without a tag must have a digest,
// which is dereferenced here unchecked.
models::ecr::ImageIdentifier identifier_of(const models::ecr::IdentifiedImage& identified) {
    if (const auto* tag = identified.tag()) return {false, tag->as_str()};
    return {true, identified.digest()->as_str()};
}

Located located(const models::ecr::RequestedImage& requested,
                const models::ecr::IdentifiedImage& identified,
                const std::optional<Manifest>& manifest) {
    if (!manifest) return {ImageFailure(requested, "ImageNotFound", "Requested image not found")};
    const auto* tag = identified.tag();
    const auto* digest = identified.digest();
    // With both given, the manifest was asked for by tag, so its digest shows where the tag points
    // now. A tag that has moved from digest A to B fails a request for the tag with A. A digest
    // given alone is not compared.
    if (tag != nullptr && digest != nullptr && manifest->digest != digest->as_str()) {
        return {ImageFailure(requested, "ImageTagDoesNotMatchDigest",
                             "Image tag does not match digest")};
    }
    std::optional<std::string> asked;
    if (tag != nullptr) asked = tag->as_str();
    return {Located::Found{*manifest, std::move(asked)}};
}

Image image_of(const Located::Found& found) {
    return Image{ImageId{found.manifest.digest, found.tag}, found.manifest.body,
                 found.manifest.media_type};
}

// Called once per tag, it leaves one detail per digest: tags "a" and "b" on the same manifest end
// as one entry with both, in call order. A tag passed twice is listed twice.
std::vector<ImageDetail> with_tag(std::vector<ImageDetail> details, const Manifest& manifest,
                                  const ImageTag& tag) {
    for (auto& detail : details) {
        if (detail.image_digest == manifest.digest) {
            detail.image_tags.push_back(tag);
            return details;
        }
    }
    // The manifest body is parsed just for a digest not yet in the list.
    auto fresh = detail_of(manifest);
    fresh.image_tags.push_back(tag);
    details.push_back(std::move(fresh));
    return details;
}

ImageDetail detail_with_tags(const Manifest& manifest, const std::vector<ImageDetail>& details) {
    for (const auto& detail : details) {
        if (detail.image_digest == manifest.digest) return detail;
    }
    return detail_of(manifest);
}

ImageDetail detail_of(const Manifest& manifest) {
    ImageDetail detail;
    // Set before the body is parsed, so they are reported even when it is unreadable.
    detail.image_digest = manifest.digest;
    detail.manifest_media_type = manifest.media_type;
    const auto document = document_of(manifest.body);
    if (!document || !document->is_object()) return detail;
    const auto config = document->find("config");
    if (config != document->end() && config->is_object()) {
        const auto type = config->find("mediaType");
        if (type != config->end() && type->is_string()) {
            detail.artifact_media_type = type->get<std::string>();
        }
    }
    const auto layers = document->find("layers");
    const auto manifests = document->find("manifests");
    // An array of layers wins even when empty, giving 0; "manifests" counts when "layers" is
    // missing or no array. The config's own size is not added.
    if (layers != document->end() && layers->is_array()) {
        detail.image_size_in_bytes = summed_sizes(*layers);
    } else if (manifests != document->end() && manifests->is_array()) {
        detail.image_size_in_bytes = summed_sizes(*manifests);
    }
    return detail;
}

std::string media_type_of(const models::ecr::NewImage& image) {
    const auto document = document_of(image.image_manifest);
    // Checked before the given media type is returned, so that type cannot carry a body that is
    // not JSON past this point.
    if (!document) throw models::ecr::invalid("imageManifest", "Invalid JSON syntax");
    if (image.manifest_media_type) return *image.manifest_media_type;
    // Valid JSON that is no object, such as [], has no member to look up and ends in the error
    // below.
    if (document->is_object()) {
        const auto type = document->find("mediaType");
        if (type != document->end() && type->is_string()) return type->get<std::string>();
    }
    throw models::ecr::invalid("imageManifestMediaType",
                               "The manifest media type could not be determined");
}

AwsError rejected(const std::string& code, const std::string& message) {
    // Both codes mean that a blob the manifest refers to is missing, which ECR reports as missing
    // layers rather than as a bad parameter.
    if (code == "BLOB_UNKNOWN" || code == "MANIFEST_BLOB_UNKNOWN") {
        return AwsError("LayersNotFoundException",
                        "The image layers referenced by the manifest were not found: " + message,
                        400);
    }
    return AwsError("InvalidParameterException",
                    "The registry rejected the manifest (" + code + "): " + message, 400);
}

}  // namespace images

}  // namespace quoravin::services::ecr
