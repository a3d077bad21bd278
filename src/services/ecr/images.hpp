// The images of ECR's repositories as the local registry holds them: ECR keeps no record of
// images, so every answer here is built from the registry's tags and manifests. Locating one
// requested image, listing a repository's images, the detail (sizes and media types) of a
// manifest, the media type of a manifest being put, and the errors of image operations. Pure
// functions, on which the Ecr members that ask the registry (ecr.hpp) build; no lock is held, so
// a push or delete running meanwhile may be seen or not. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/ecr/records.hpp"
#include "models/error.hpp"

namespace quoravin::services::ecr::images {

using models::ecr::Image;
using models::ecr::ImageDetail;
using models::ecr::ImageFailure;
using models::ecr::ImageId;
using models::ecr::ImageTag;
using models::ecr::Manifest;

// What locating one requested image gives: the manifest with the tag it was asked for by, or
// the reason it was not found.
struct Located {
    struct Found {
        Manifest manifest;
        std::optional<std::string> tag;
        bool operator==(const Found&) const = default;
    };

    std::variant<Found, ImageFailure> outcome;

    const Found* found() const { return std::get_if<Found>(&outcome); }
    const ImageFailure* failure() const { return std::get_if<ImageFailure>(&outcome); }
    // Of a found image: the manifest's digest and the asked tag.
    ImageId id() const;

    bool operator==(const Located&) const = default;
};

// What the registry is asked for: the tag when one was given, else the digest.
models::ecr::ImageIdentifier identifier_of(const models::ecr::IdentifiedImage& identified);
// The decision over the registry's answer: no manifest → "ImageNotFound" "Requested image not
// found"; tag and digest given → found when the manifest's digest equals the given one byte for
// byte, else "ImageTagDoesNotMatchDigest" "Image tag does not match digest"; otherwise found,
// with the tag when one was asked.
Located located(const models::ecr::RequestedImage& requested,
                const models::ecr::IdentifiedImage& identified,
                const std::optional<Manifest>& manifest);
// The image of a found location: its id, the manifest text and media type.
Image image_of(const Located::Found& found);

// `tag` added to the detail of the manifest's digest, or a fresh detail with that one tag
// appended to the list.
std::vector<ImageDetail> with_tag(std::vector<ImageDetail> details, const Manifest& manifest,
                                  const ImageTag& tag);
// The detail of the manifest's digest from the list, or a fresh one without tags.
ImageDetail detail_with_tags(const Manifest& manifest, const std::vector<ImageDetail>& details);
// Digest and media type of the manifest, no tags; the artifact media type is the string
// "config"."mediaType"; the size is the sum of the non-negative integer "size" members of the
// "layers" array, else of the "manifests" array, else 0. A body that is not JSON counts as {}.
ImageDetail detail_of(const Manifest& manifest);
// The media type PutImage stores: the manifest must be JSON ("InvalidParameterException" at
// 'imageManifest' "Invalid JSON syntax"), even when a media type is given; then the given media
// type unchanged; else the document's string "mediaType"; else "InvalidParameterException" at
// 'imageManifestMediaType' "The manifest media type could not be determined".
std::string media_type_of(const models::ecr::NewImage& image);
// The registry's refusal of a manifest: "BLOB_UNKNOWN" and "MANIFEST_BLOB_UNKNOWN" are
// "LayersNotFoundException" "The image layers referenced by the manifest were not found:
// {message}"; any other code "InvalidParameterException" "The registry rejected the manifest
// ({code}): {message}". Both 400.
AwsError rejected(const std::string& code, const std::string& message);

}  // namespace quoravin::services::ecr::images
