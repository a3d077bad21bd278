// The ECR image values that cross the registry client: a validated tag, a manifest digest and a
// manifest as the registry holds it. Plain values, safe to copy and share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quoravin::models::ecr {

// A tag: 1 to 300 ASCII letters, digits, "_", "." and "-", beginning with a letter, a digit or
// "_".
class ImageTag {
  public:
    // Nothing when `text` breaks the rule above.
    static std::optional<ImageTag> parse(std::string_view text);

    const std::string& text() const { return text_; }
    bool operator==(const ImageTag&) const = default;

  private:
    explicit ImageTag(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// "sha256:" followed by the 64 lower-case hexadecimal digits of the SHA-256 of some bytes.
class ImageDigest {
  public:
    static ImageDigest of(std::string_view bytes);

    const std::string& text() const { return text_; }
    bool operator==(const ImageDigest&) const = default;

  private:
    explicit ImageDigest(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// A manifest read from the registry: the digest of its body, its media type (empty when the
// registry named none) and the body text.
struct Manifest {
    ImageDigest digest;
    std::string media_type;
    std::string body;
};

}  // namespace quoravin::models::ecr
