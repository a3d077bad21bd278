#include "services/s3files/pages.hpp"

#include <algorithm>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "services/s3files/input.hpp"

namespace quoravin::services::s3files {

namespace {

constexpr std::uint64_t max_page = 100;

// The page size that "maxResults" asks for: a non-negative integer must lie in 1..100; anything
// else (absent, negative, fractional, a text) leaves the default.
std::uint64_t page_size(const nlohmann::json& input) {
    if (!input.is_object()) return max_page;
    const auto found = input.find("maxResults");
    if (found == input.end()) return max_page;
    const auto asked = whole_number(*found);
    if (!asked) return max_page;
    if (*asked < 1 || *asked > max_page) throw validation_error("maxResults must be 1..100");
    return *asked;
}

}  // namespace

std::string encode_token(const PageToken& token) {
    const nlohmann::json array = {token.scope, token.operation, token.fingerprint, token.offset};
    return models::base64::encode_url(array.dump());
}

std::optional<PageToken> decode_token(std::string_view text) {
    const auto bytes = models::base64::decode_url(text);
    if (!bytes || bytes->empty()) return std::nullopt;
    const auto array = nlohmann::json::parse(*bytes, nullptr, false);
    if (array.is_discarded() || !array.is_array() || array.size() != 4) return std::nullopt;
    if (!array[0].is_string() || !array[1].is_string() || !array[2].is_string() ||
        !array[3].is_number_unsigned()) {
        return std::nullopt;
    }
    return PageToken{array[0].get<std::string>(), array[1].get<std::string>(),
                     array[2].get<std::string>(), array[3].get<std::uint64_t>()};
}

std::string listing_fingerprint(const nlohmann::json& input) {
    if (!input.is_object()) return input.dump();
    auto rest = input;
    rest.erase("nextToken");
    rest.erase("maxResults");
    return rest.dump();
}

nlohmann::json page(const nlohmann::json& input, std::string_view member,
                    std::vector<nlohmann::json> items, std::string_view scope,
                    std::string_view operation) {
    const auto size = page_size(input);
    auto fingerprint = listing_fingerprint(input);
    std::uint64_t offset = 0;
    if (input.is_object()) {
        const auto given = input.find("nextToken");
        if (given != input.end() && given->is_string()) {
            const auto token = decode_token(given->get_ref<const std::string&>());
            if (!token) throw validation_error("Invalid token");
            if (token->scope != scope || token->operation != operation ||
                token->fingerprint != fingerprint) {
                throw validation_error("Token scope mismatch");
            }
            if (token->offset > items.size()) throw validation_error("Invalid token offset");
            offset = token->offset;
        }
    }
    const auto end = std::min<std::uint64_t>(items.size(), offset + size);
    nlohmann::json listed = nlohmann::json::array();
    for (auto n = offset; n < end; ++n) listed.push_back(std::move(items[n]));
    nlohmann::json out = nlohmann::json::object();
    out[std::string(member)] = std::move(listed);
    if (offset + size < items.size()) {
        out["nextToken"] = encode_token(PageToken{std::string(scope), std::string(operation),
                                                  std::move(fingerprint), offset + size});
    }
    return out;
}

}  // namespace quoravin::services::s3files
