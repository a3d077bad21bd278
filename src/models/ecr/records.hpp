// The records of ECR: repositories of the catalog, the images a client asks for and how they are
// identified, and what the registry answers about images. Plain values; safe to copy and to
// share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/date_time.hpp"
#include "models/ecr/digest.hpp"
#include "models/ecr/names.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"

namespace quoravin::models::ecr {

struct ImageFailure;

// A requested image after its tag and digest were checked: a tag, a digest, or both.
struct IdentifiedImage {
    struct TagOnly {
        ImageTag tag;
        bool operator==(const TagOnly&) const = default;
    };
    struct DigestOnly {
        ImageDigest digest;
        bool operator==(const DigestOnly&) const = default;
    };
    struct DigestAndTag {
        ImageDigest digest;
        ImageTag tag;
        bool operator==(const DigestAndTag&) const = default;
    };

    std::variant<TagOnly, DigestOnly, DigestAndTag> shape;

    // The tag or digest of the shape; nullptr when the shape has none.
    const ImageTag* tag() const;
    const ImageDigest* digest() const;

    bool operator==(const IdentifiedImage&) const = default;
};

// An image as it was written in an imageIds element: both members as the client sent them,
// unchecked, so that a failure can echo them back.
struct RequestedImage {
    std::optional<std::string> image_digest;
    std::optional<std::string> image_tag;

    // Neither member → "MissingDigestAndTag" "Missing image digest and tag"; then the tag, when
    // given, must pass ImageTag::parse ("InvalidImageTag" "Invalid image tag"); then the
    // digest, when given, ImageDigest::parse ("InvalidImageDigest" "Invalid image digest").
    // Never throws.
    std::variant<IdentifiedImage, ImageFailure> identify() const;

    bool operator==(const RequestedImage&) const = default;
};

// One image that a batch operation could not serve, returned in place of failing the request.
struct ImageFailure {
    std::string failure_code;
    std::string failure_reason;
    RequestedImage image_id;  // as the client sent it

    ImageFailure(RequestedImage requested, std::string code, std::string reason)
        : failure_code(std::move(code)),
          failure_reason(std::move(reason)),
          image_id(std::move(requested)) {}

    bool operator==(const ImageFailure&) const = default;
};

// What is asked of the registry for one image: a digest, or else a tag.
struct ImageIdentifier {
    bool is_digest = false;
    std::string text;

    bool operator==(const ImageIdentifier&) const = default;
};

struct ImageId {
    std::string image_digest;
    std::optional<std::string> image_tag;

    bool operator==(const ImageId&) const = default;
};

// One manifest as the registry holds it.
struct Manifest {
    std::string digest;  // "sha256:" form (ImageDigest::of)
    std::string media_type;
    std::string body;  // the manifest document

    bool operator==(const Manifest&) const = default;
};

struct Image {
    ImageId image_id;
    std::string manifest;
    std::string manifest_media_type;

    bool operator==(const Image&) const = default;
};

struct ImageDetail {
    std::string image_digest;
    std::vector<ImageTag> image_tags;  // in the order found
    std::string manifest_media_type;
    std::optional<std::string> artifact_media_type;  // the mediaType of the manifest's config
    std::uint64_t image_size_in_bytes = 0;

    bool operator==(const ImageDetail&) const = default;
};

// The input of CreateRepository.
struct NewRepository {
    RepositoryName name;
    Encryption encryption;
    std::vector<tag::Tag> tags;
    TagMutability tag_mutability;
    bool scan_on_push = false;

    bool operator==(const NewRepository&) const = default;
};

// The input of PutImage.
struct NewImage {
    std::string image_manifest;
    std::optional<std::string> manifest_media_type;
    std::optional<ImageTag> image_tag;
    std::optional<ImageDigest> image_digest;

    bool operator==(const NewImage&) const = default;
};

// The repository's ARN (arns.hpp).
std::string repository_arn(const Region& region, std::string_view account,
                           const RepositoryName& name);
// "{loopback host}:{port}/{region}/{name}".
std::string repository_uri(std::uint16_t registry_port, const Region& region,
                           const RepositoryName& name);

// One repository of the catalog. Its ARN and URI are fixed at creation; the two policies are the
// client's documents byte for byte.
struct Repository {
    RepositoryName name;
    Region region;
    std::string registry_id;  // the account, twelve digits
    std::string arn;
    std::string uri;
    TagMutability tag_mutability;
    bool scan_on_push = false;
    Encryption encryption;
    std::vector<tag::Tag> tags;
    std::optional<std::string> policy;
    std::optional<std::string> lifecycle_policy;
    date_time::Instant created_at{};

    // "{region}/{name}": the repository's path in the local registry.
    std::string path() const;

    bool operator==(const Repository&) const = default;
};

}  // namespace quoravin::models::ecr
