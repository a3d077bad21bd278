#include "services/s3vectors/pages.hpp"

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/s3vectors/validation.hpp"

namespace quoravin::services::s3vectors {

namespace {

using nlohmann::json;

// The most bytes the items of one page may render to (its first item is always taken).
constexpr std::size_t page_budget = 1'048'576;

AwsError stale_token() {
    return AwsError("ValidationException", "Pagination token is stale or belongs to another query",
                    400);
}

// Where the page starts: 0 without a token.
std::size_t start_of(const json& members, const std::string& digest, std::size_t count) {
    const auto token = validation::optional_text(members, "nextToken");
    if (!token) return 0;
    const auto bytes = models::base64::decode_url(*token);
    if (!bytes) throw validation::member_error();
    json decoded;
    try {
        decoded = models::json::parse(*bytes);
    } catch (const std::exception&) {
        throw validation::member_error();
    }
    const auto* scope = validation::find(decoded, "scope");
    if (scope == nullptr || !scope->is_string() || *scope != digest) throw stale_token();
    const auto* offset = validation::find(decoded, "offset");
    if (offset == nullptr || !offset->is_number_integer() || offset->get<std::int64_t>() < 0) {
        throw validation::member_error();
    }
    const auto start = offset->get<std::uint64_t>();
    if (start == 0 || start >= count) throw validation::member_error();
    return static_cast<std::size_t>(start);
}

}  // namespace

std::string scope_digest(const json& members, const Listing& listing) {
    json request = members;
    request.erase("nextToken");
    request.erase("maxResults");
    const json scope = json::array(
        {std::string(listing.region), std::string(listing.operation), request, listing.revision});
    return models::digest::sha256_hex(scope.dump());
}

std::string page_token(std::uint64_t offset, const std::string& scope_digest) {
    return models::base64::encode_url(json{{"offset", offset}, {"scope", scope_digest}}.dump());
}

json paginate(const std::vector<json>& items, const json& members, const Listing& listing) {
    const auto size = listing.fixed
                          ? listing.default_size
                          : validation::integer(members, "maxResults", true, listing.default_size,
                                                1, listing.largest_size);
    const auto digest = scope_digest(members, listing);
    const auto start = start_of(members, digest, items.size());
    json page = json::array();
    std::size_t bytes = 0;
    std::size_t next = start;
    while (next < items.size() && page.size() < size) {
        const auto length = items[next].dump().size();
        if (!page.empty() && bytes + length > page_budget) break;
        bytes += length;
        page.push_back(items[next]);
        ++next;
    }
    json reply{{std::string(listing.list_member), std::move(page)}};
    if (next < items.size()) reply["nextToken"] = page_token(next, digest);
    return reply;
}

}  // namespace quoravin::services::s3vectors
