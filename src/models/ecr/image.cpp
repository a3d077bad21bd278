#include "models/ecr/image.hpp"

#include "models/digest.hpp"

namespace quoravin::models::ecr {

namespace {

bool tag_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

}  // namespace

std::optional<ImageTag> ImageTag::parse(std::string_view text) {
    if (text.empty() || text.size() > 300 || text.front() == '.' || text.front() == '-') {
        return std::nullopt;
    }
    for (char c : text) {
        if (!tag_character(c)) return std::nullopt;
    }
    return ImageTag(std::string(text));
}

ImageDigest ImageDigest::of(std::string_view bytes) {
    return ImageDigest("sha256:" + digest::sha256_hex(bytes));
}

}  // namespace quoravin::models::ecr
