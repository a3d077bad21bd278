#include "services/s3vectors/pages.hpp"

#include <fmt/format.h>

#include "models/aws/paging.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "services/s3vectors/validation.hpp"

namespace quoravin::services::s3vectors {

namespace {

using nlohmann::json;
namespace paging = models::aws::paging;

// The most bytes the items of one page may render to (its first item is always taken).
constexpr std::size_t page_budget = 1'048'576;

const paging::Refusals& refusals() {
    static const paging::Refusals texts{
        validation::member_error(),
        AwsError("ValidationException", "Pagination token is stale or belongs to another query",
                 400),
        validation::member_error(), validation::member_error(), true};
    return texts;
}

// Where the page starts: 0 without a token. A token never names the start or the end of the
// listing: one that does is refused as a bad member.
std::size_t start_of(const PageRequest& page, const std::string& digest, std::size_t count) {
    const auto& token = *page.next_token;
    if (!token) return 0;
    const auto start = paging::offset(*token, {digest}, refusals());
    if (start == 0 || start >= count) throw validation::member_error();
    return static_cast<std::size_t>(start);
}

}  // namespace

std::string scope_text(const json& members) {
    return paging::scope_of(paging::without(members, {"nextToken", "maxResults"}));
}

std::string scope_digest(const json& members, const Listing& listing) {
    return models::digest::sha256_hex(paging::scope_of(
        json::array({std::string(listing.region), std::string(listing.operation),
                     paging::without(members, {"nextToken", "maxResults"}), listing.revision})));
}

// The compact text of the same array, the members' part taken as the request layer wrote it.
std::string scope_digest(const PageRequest& page, const Listing& listing) {
    return models::digest::sha256_hex(fmt::format(
        "[{},{},{},{}]", paging::scope_of(std::string(listing.region)),
        paging::scope_of(std::string(listing.operation)), page.scope, listing.revision));
}

std::string page_token(std::uint64_t offset, const std::string& scope_digest) {
    return paging::issue({scope_digest}, offset);
}

json paginate(const std::vector<json>& items, const PageRequest& page_request,
              const Listing& listing) {
    const auto size = listing.fixed ? listing.default_size : *page_request.max_results;
    const auto digest = scope_digest(page_request, listing);
    const auto start = start_of(page_request, digest, items.size());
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
