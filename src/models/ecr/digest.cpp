#include "models/ecr/digest.hpp"

#include <ostream>

#include "models/digest.hpp"
#include "models/ecr/names.hpp"

namespace quoravin::models::ecr {
namespace {

bool is_algorithm_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '+' || c == '.';
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <typename Predicate>
bool is_run_of(std::string_view text, Predicate predicate) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!predicate(c)) return false;
    }
    return true;
}

}  // namespace

ImageDigest ImageDigest::parse(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !is_run_of(text.substr(0, colon), is_algorithm_char) ||
        !is_run_of(text.substr(colon + 1), is_hex_digit)) {
        throw invalid("imageDigest",
                      "must satisfy regular expression '[a-zA-Z0-9-_+.]+:[a-fA-F0-9]+'");
    }
    return ImageDigest(std::string(text));
}

std::string ImageDigest::of(std::string_view bytes) {
    return "sha256:" + digest::sha256_hex(bytes);
}

std::ostream& operator<<(std::ostream& out, const ImageDigest& digest) {
    return out << digest.as_str();
}

}  // namespace quoravin::models::ecr
