// The checked texts and settings of ECR: repository names, image tags, tag mutability, the tag
// filter of image listings and repository encryption, each made only by its parse function, which
// throws an AwsError worded as AWS words it. Also the host names ECR repositories are reached
// under. Plain values; safe to copy and to share read-only between threads.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "models/tag.hpp"
#include "models/text_value.hpp"

namespace quoravin::models::ecr {

// The host name at the head of every repository URI and of every image reference that workloads
// are handed for an ECR image.
inline constexpr std::string_view loopback_host = "localhost";

// AWS's private-registry host names: "{account}.dkr.ecr.{region}.amazonaws.com", the account
// being twelve digits.
inline constexpr std::string_view registry_domain_suffix = ".amazonaws.com";
inline constexpr std::string_view registry_service_label = "dkr";
inline constexpr std::string_view registry_product_label = "ecr";

// "InvalidParameterException" (400) "Invalid parameter at '{member}' failed to satisfy
// constraint: '{constraint}'".
AwsError invalid(std::string_view member, std::string_view constraint);

// The tags a repository may hold: at most 50 ("TooManyTagsException" (400) otherwise), each key
// of 1 to 128 characters and each value of at most 256, both of Unicode letters, digits, white
// space and "_.:/=+-@" ("InvalidTagParameterException" (400)).
inline constexpr aws::tags::Limits tag_limits{.measure = aws::tags::Measure::characters};
void check_tags(const std::vector<models::tag::Tag>& tags);

// The longest repository policy and lifecycle policy texts, in characters.
inline constexpr std::size_t longest_repository_policy = 10'240;
inline constexpr std::size_t longest_lifecycle_policy = 30'720;

// A repository name: 2 to 256 bytes of "/"-separated components, each of lower-case ASCII
// letters and digits joined by single ".", "_" or "-".
class RepositoryName : public TextValue<RepositoryName> {
  public:
    // The name, or invalid("repositoryName", …): the length constraint when the length is wrong
    // (checked first), else the pattern constraint.
    static RepositoryName parse(std::string_view text);

    const std::string& as_str() const { return text(); }

  private:
    explicit RepositoryName(std::string text) : TextValue(std::move(text)) {}
};

// An image tag: 1 to 300 bytes of [A-Za-z0-9_.-], the first one of [A-Za-z0-9_].
class ImageTag : public TextValue<ImageTag> {
  public:
    // The tag, or invalid("imageTag", …) with one constraint for every fault.
    static ImageTag parse(std::string_view text);

    const std::string& as_str() const { return text(); }

  private:
    explicit ImageTag(std::string text) : TextValue(std::move(text)) {}
};

std::ostream& operator<<(std::ostream& out, const RepositoryName& name);
std::ostream& operator<<(std::ostream& out, const ImageTag& tag);

// Whether a repository's tags may be moved: "MUTABLE" or "IMMUTABLE".
class TagMutability {
  public:
    constexpr TagMutability() = default;

    static constexpr TagMutability mutable_tags() { return TagMutability(false); }
    static constexpr TagMutability immutable_tags() { return TagMutability(true); }

    // Exactly "MUTABLE" or "IMMUTABLE", else invalid("imageTagMutability", "'{value}' is not one
    // of [MUTABLE, IMMUTABLE]").
    static TagMutability parse(std::string_view text);

    constexpr bool immutable() const { return immutable_; }
    std::string_view text() const { return immutable_ ? "IMMUTABLE" : "MUTABLE"; }

    constexpr bool operator==(const TagMutability&) const = default;

  private:
    constexpr explicit TagMutability(bool immutable) : immutable_(immutable) {}
    bool immutable_ = false;
};

// Which images a listing shows: "TAGGED", "UNTAGGED" or "ANY".
class TagStatus {
  public:
    enum Value : std::uint8_t { tagged, untagged, any };

    constexpr TagStatus(Value value = any) : value_(value) {}

    // Exactly one of the three words, else invalid("filter.tagStatus", "'{value}' is not one of
    // [TAGGED, UNTAGGED, ANY]").
    static TagStatus parse(std::string_view text);

    constexpr Value value() const { return value_; }
    std::string_view text() const;

    constexpr bool operator==(const TagStatus&) const = default;

  private:
    Value value_;
};

// How a repository's images are encrypted: "AES256", "KMS" or "KMS_DSSE", with the KMS key as the
// client gave it.
struct Encryption {
    std::string encryption_type = "AES256";
    std::optional<std::string> kms_key;

    // A KMS key only with "KMS" or "KMS_DSSE" ("InvalidParameterException" (400) "A KMS key can
    // only be specified for KMS encryption" otherwise); a type outside the three is
    // invalid("encryptionType", "Member must satisfy enum value set: [AES256, KMS, KMS_DSSE]").
    // The key is not examined.
    static Encryption parse(std::string_view type, std::optional<std::string_view> kms_key);

    bool operator==(const Encryption&) const = default;
};

}  // namespace quoravin::models::ecr
