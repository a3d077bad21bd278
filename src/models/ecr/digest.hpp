// Image digests: the content address of a manifest, "{algorithm}:{hexadecimal digits}". A plain
// value; safe to copy and to share read-only between threads.
#pragma once

#include <compare>
#include <iosfwd>
#include <string>
#include <string_view>

#include "models/text_value.hpp"

namespace quoravin::models::ecr {

class ImageDigest : public TextValue<ImageDigest> {
  public:
    // The digest exactly as given (no case folding), or invalid("imageDigest", "must satisfy
    // regular expression '[a-zA-Z0-9-_+.]+:[a-fA-F0-9]+'"): the text up to its first ":" must be
    // a non-empty run of ASCII letters, digits, "-", "_", "+" and ".", the rest a non-empty run of
    // hexadecimal digits of either case.
    static ImageDigest parse(std::string_view text);

    // "sha256:" and the SHA-256 of `bytes` in 64 lower-case hexadecimal digits: the digest the
    // registry gives a manifest.
    static std::string of(std::string_view bytes);

    const std::string& as_str() const { return text(); }

  private:
    explicit ImageDigest(std::string text) : TextValue(std::move(text)) {}
};

std::ostream& operator<<(std::ostream& out, const ImageDigest& digest);

}  // namespace quoravin::models::ecr
