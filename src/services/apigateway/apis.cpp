/*
 * Builds the errors that operations throw, and reads, fills and pages the JSON they work on. The
 * four error makers return their error, so the caller writes the throw, while string and page
 * throw by themselves. Nothing is kept between calls.
 */
#include "services/apigateway/apis.hpp"

#include <cstdint>
#include <optional>

#include "models/aws/paging.hpp"

namespace quoravin::services::apigateway {

AwsError not_found() {
    return AwsError("NotFoundException", "Invalid resource identifier specified", 404);
}

AwsError bad_request(std::string message) {
    return AwsError("BadRequestException", std::move(message), 400);
}

AwsError conflict() { return AwsError("ConflictException", "Resource already exists", 409); }

AwsError limit_exceeded(std::string message) {
    return AwsError("LimitExceededException", std::move(message), 429);
}

std::string string(const nlohmann::json& object, std::string_view name) {
    if (object.is_object()) {
        const auto found = object.find(name);
        if (found != object.end() && found->is_string()) return found->get<std::string>();
    }
    throw bad_request("Missing " + std::string(name));
}

namespace apis {

void defaults(nlohmann::json& record, const nlohmann::json& defaults) {
    for (const auto& [name, value] : defaults.items()) {
        if (!record.contains(name)) record[name] = value;
    }
}

nlohmann::json page(const nlohmann::json& items, const PageRequest& asked) {
    if (asked.refusal) throw *asked.refusal;
    const auto position = asked.position;
    const auto limit = asked.limit;
    const std::uint64_t count = items.size();
    // These checks must come before the sum below: with position at most count and limit at most
    // 500, position + limit cannot wrap. A position equal to count is allowed and gives an empty
    // page: with 3 items, position 3 returns an empty list and position 4 is refused.
    if (limit < 1 || limit > 500 || position > count) throw bad_request("Invalid pagination");
    const auto end = std::min(count, position + limit);
    auto page = nlohmann::json::array();
    for (auto index = position; index < end; ++index) page.push_back(items[index]);
    nlohmann::json out = {{"item", std::move(page)}};
    if (end < count) out["position"] = models::aws::paging::decimal_token(end);
    return out;
}

}  // namespace apis

}  // namespace quoravin::services::apigateway
