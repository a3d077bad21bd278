/*
 * Turns the tag and digest a client sent into a checked variant or a per-image failure, and builds
 * a repository's ARN, URI and path from its region and name. Parse errors become return values
 * here, so one bad image need not end a whole batch.
 */
#include "models/ecr/records.hpp"

#include "models/ecr/arns.hpp"
#include "models/ecr/reference.hpp"

namespace quoravin::models::ecr {

const ImageTag* IdentifiedImage::tag() const {
    if (const auto* only = std::get_if<TagOnly>(&shape)) return &only->tag;
    if (const auto* both = std::get_if<DigestAndTag>(&shape)) return &both->tag;
    return nullptr;
}

const ImageDigest* IdentifiedImage::digest() const {
    if (const auto* only = std::get_if<DigestOnly>(&shape)) return &only->digest;
    if (const auto* both = std::get_if<DigestAndTag>(&shape)) return &both->digest;
    return nullptr;
}

namespace {

// Parses `text`, when given, into `out`; false when it does not parse.
template <class Parsed>
bool parse_given(const std::optional<std::string>& text, std::optional<Parsed>& out) {
    // An absent text is a success that leaves `out` empty; a given but empty text still goes to
    // the parser.
    if (!text) return true;
    try {
        out = Parsed::parse(*text);
    } catch (const AwsError&) {
        return false;
    }
    return true;
}

}  // namespace

// The first fault ends the check, so a bad tag hides a bad digest. Each failure carries a copy of
// the whole request.
std::variant<IdentifiedImage, ImageFailure> RequestedImage::identify() const {
    if (!image_digest && !image_tag) {
        return ImageFailure(*this, "MissingDigestAndTag", "Missing image digest and tag");
    }
    std::optional<ImageTag> tag;
    if (!parse_given(image_tag, tag)) {
        return ImageFailure(*this, "InvalidImageTag", "Invalid image tag");
    }
    std::optional<ImageDigest> digest;
    if (!parse_given(image_digest, digest)) {
        return ImageFailure(*this, "InvalidImageDigest", "Invalid image digest");
    }
    // At least one member was given and whatever was given has parsed, so without a digest the tag
    // must hold a value.
    if (!digest) return IdentifiedImage{IdentifiedImage::TagOnly{std::move(*tag)}};
    if (!tag) return IdentifiedImage{IdentifiedImage::DigestOnly{std::move(*digest)}};
    return IdentifiedImage{IdentifiedImage::DigestAndTag{std::move(*digest), std::move(*tag)}};
}

std::string repository_arn(const Region& region, std::string_view account,
                           const RepositoryName& name) {
    // The plain-text name selects the other overload, since text does not convert to a
    // RepositoryName; this does not call itself.
    return repository_arn(region.name(), account, name.as_str());
}

std::string repository_uri(std::uint16_t registry_port, const Region& region,
                           const RepositoryName& name) {
    return local_prefix(registry_port) + region.name() + "/" + name.as_str();
}

std::string Repository::path() const { return region.name() + "/" + name.as_str(); }

}  // namespace quoravin::models::ecr
