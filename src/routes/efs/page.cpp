#include "routes/efs/page.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "models/aws/paging.hpp"
#include "models/decimal.hpp"

namespace quoravin::routes::efs {

using nlohmann::json;

namespace {

constexpr std::size_t most_items = 100;

// Digits only (no sign), at most 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.starts_with('+')) return std::nullopt;
    return models::decimal::parse_unsigned(text);
}

models::aws::paging::Refusals refusals(const Paging& paging) {
    const std::string marker(paging.marker);
    return {bad_request("Invalid " + marker), bad_request(marker + " belongs to another query"),
            bad_request("Expired " + marker),
            bad_request(std::string(paging.size) + " must be 1 to 100")};
}

// The page size the query asks for, as the signed number the shared limits judge (a number
// past the signed range is out of range all the same).
std::optional<std::int64_t> asked_size(const AwsRequest& request, const Paging& paging) {
    const auto text = request.query_value(paging.size);
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const auto value = decimal(digits);
    if (!value) throw bad_request("Invalid " + std::string(paging.size));
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(*value, std::numeric_limits<std::int64_t>::max()));
}

// What a marker is bound to: region, method, path and the query parameters other than the
// paging ones, sorted by name then value.
models::aws::paging::Scope scope(const AwsRequest& request, const Paging& paging) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [name, value] : request.query) {
        if (name == paging.marker || name == paging.size) continue;
        kept.emplace_back(name, value);
    }
    std::sort(kept.begin(), kept.end());
    auto parameters = json::array();
    for (auto& [name, value] : kept) parameters.push_back(json::array({name, value}));
    return {models::aws::paging::scope_of(
        json::array({request.region.name(), request.method, request.path, std::move(parameters)}))};
}

}  // namespace

AwsError bad_request(std::string message) {
    return AwsError("BadRequest", std::move(message), 400);
}

const Paging& token_paging(const AwsRequest& request) {
    if (request.query_value(markers.size) || request.query_value(markers.marker)) return markers;
    return tokens;
}

json page(const std::vector<json>& items, const AwsRequest& request, std::string_view key,
          const Paging& paging) {
    const auto received = request.query_value(paging.marker);
    const auto window = models::aws::paging::window(items.size(), asked_size(request, paging),
                                                    received, scope(request, paging),
                                                    {most_items, most_items}, refusals(paging));
    json result = json::object();
    auto& listed = result[std::string(key)] = json::array();
    for (auto i = window.offset; i < window.end(items.size()); ++i) listed.push_back(items[i]);
    if (received && paging.echo) result[std::string(paging.marker)] = *received;
    if (window.next) result[std::string(paging.next)] = *window.next;
    return result;
}

std::vector<std::string> strings(const json& body, std::string_view member) {
    const auto found = body.find(member);
    if (found == body.end() || !found->is_array()) throw bad_request("Expected string array");
    std::vector<std::string> out;
    for (const auto& element : *found) {
        if (!element.is_string()) throw bad_request("Expected string array");
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace quoravin::routes::efs
