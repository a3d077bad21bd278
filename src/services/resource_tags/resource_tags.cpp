#include "services/resource_tags/resource_tags.hpp"

#include "models/error.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::resource_tags {

namespace {

constexpr std::size_t max_key_characters = 128;
constexpr std::size_t max_value_characters = 256;
constexpr std::size_t max_tags = 50;

// Characters are Unicode scalar values, not bytes.
std::size_t characters(const std::string& text) { return models::utf8::decode_lossy(text).size(); }

bool reserved_prefix(const std::string& key) {
    constexpr std::string_view prefix = "aws:";
    if (key.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = key[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

AwsError invalid(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

}  // namespace

TagMap validated_tags(const std::vector<models::tag::Tag>& tags) {
    TagMap out;
    for (const auto& tag : tags) {
        if (tag.key.empty() || characters(tag.key) > max_key_characters ||
            characters(tag.value) > max_value_characters || reserved_prefix(tag.key)) {
            throw invalid("Invalid tag key or value");
        }
        out[tag.key] = tag.value;
    }
    if (out.size() > max_tags) throw invalid("At most 50 tags are supported per resource");
    return out;
}

}  // namespace quoravin::services::resource_tags
