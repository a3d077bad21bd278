#include "services/iam/paging.hpp"

#include <openssl/evp.h>

#include <array>

#include "models/base64.hpp"
#include "models/decimal.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::iam::paging {

namespace {

// Names the marker scheme and its version; changing it invalidates every marker in circulation.
constexpr std::string_view scheme_tag = "iam-marker1";
static_assert(scheme_tag.size() == 11);

constexpr std::size_t default_page = 100;
constexpr std::int64_t largest_page = 1000;

AwsError invalid_marker() { return AwsError("InvalidInput", "Invalid IAM pagination marker", 400); }

}  // namespace

std::string binding(std::uint64_t offset, std::string_view scope, std::string_view filter) {
    std::string input;
    input.reserve(scheme_tag.size() + scope.size() + filter.size() + 24);
    input.append(scheme_tag).push_back('\0');
    input.append(scope).push_back('\0');
    input.append(filter).push_back('\0');
    input.append(std::to_string(offset));
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        throw AwsError::internal("Marker digest failed");
    }
    return models::base64::encode_url(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string encode(std::uint64_t offset, std::string_view scope, std::string_view filter) {
    return models::base64::encode_url("1:" + std::to_string(offset) + ":" +
                                      binding(offset, scope, filter));
}

std::uint64_t decode(std::string_view marker, std::string_view scope, std::string_view filter) {
    const auto text = models::base64::decode_url(marker);
    if (!text || !models::utf8::valid(*text)) throw invalid_marker();
    const auto first = text->find(':');
    const auto second = first == std::string::npos ? first : text->find(':', first + 1);
    if (second == std::string::npos || text->find(':', second + 1) != std::string::npos) {
        throw invalid_marker();
    }
    const std::string_view view = *text;
    if (view.substr(0, first) != "1") throw invalid_marker();
    const auto offset = models::decimal::parse_unsigned(view.substr(first + 1, second - first - 1));
    if (!offset || binding(*offset, scope, filter) != view.substr(second + 1)) {
        throw invalid_marker();
    }
    return *offset;
}

Request request(std::string_view scope, std::string_view filter,
                const std::optional<std::string>& marker, std::optional<std::int64_t> max_items) {
    const std::int64_t size = max_items.value_or(static_cast<std::int64_t>(default_page));
    if (size < 1 || size > largest_page) {
        throw AwsError("ValidationError", "MaxItems must be between 1 and 1000", 400);
    }
    const std::uint64_t offset = marker ? decode(*marker, scope, filter) : 0;
    return {static_cast<std::size_t>(offset), static_cast<std::size_t>(size)};
}

Window window(std::size_t count, std::string_view scope, std::string_view filter,
              const std::optional<std::string>& marker, std::optional<std::int64_t> max_items) {
    const auto asked = request(scope, filter, marker, max_items);
    if (asked.offset > count) throw invalid_marker();
    Window cut;
    cut.offset = asked.offset;
    const std::size_t remaining = count - cut.offset;
    cut.size = std::min(asked.size, remaining);
    if (asked.size < remaining) cut.next_marker = encode(asked.offset + asked.size, scope, filter);
    return cut;
}

}  // namespace quoravin::services::iam::paging
