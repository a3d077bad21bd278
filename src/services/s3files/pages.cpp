#include "services/s3files/pages.hpp"

#include <algorithm>
#include <limits>

#include "models/aws/paging.hpp"
#include "models/error.hpp"
#include "services/s3files/input.hpp"

namespace quoravin::services::s3files {

namespace {

namespace shared = models::aws::paging;

constexpr std::uint64_t max_page = 100;

const shared::Refusals& refusals() {
    static const shared::Refusals texts{
        validation_error("Invalid token"), validation_error("Token scope mismatch"),
        validation_error("Invalid token offset"), validation_error("maxResults must be 1..100")};
    return texts;
}

// The page size that "maxResults" asks for, judged against 1..100; none leaves the default.
std::optional<std::int64_t> asked_size(const PageRequest& request) {
    const auto& asked = request.max_results;
    if (!asked) return std::nullopt;
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(*asked, std::numeric_limits<std::int64_t>::max()));
}

shared::Scope scope_of(const PageRequest& request, std::string_view region,
                       std::string_view operation) {
    return {shared::scope_of({std::string(region), std::string(operation), request.scope})};
}

}  // namespace

std::string page_token(const PageRequest& request, std::uint64_t offset, std::string_view region,
                       std::string_view operation) {
    return shared::issue(scope_of(request, region, operation), offset);
}

nlohmann::json page(const PageRequest& request, std::string_view member,
                    std::vector<nlohmann::json> items, std::string_view region,
                    std::string_view operation) {
    const auto window =
        shared::window(items.size(), asked_size(request), request.next_token,
                       scope_of(request, region, operation), {max_page, max_page}, refusals());
    nlohmann::json out = nlohmann::json::object();
    out[std::string(member)] = shared::slice(std::move(items), window);
    if (window.next) out["nextToken"] = *window.next;
    return out;
}

}  // namespace quoravin::services::s3files
