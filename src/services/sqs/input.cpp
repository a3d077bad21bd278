#include "services/sqs/input.hpp"

#include <limits>

#include "models/aws/paging.hpp"
#include "models/aws/tags.hpp"
#include "models/base64.hpp"
#include "models/json/members.hpp"
#include "models/decimal.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

bool fits_int64(const json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return value.is_number_integer();
}

}  // namespace

AwsError invalid_value(std::string message) {
    return AwsError("InvalidParameterValue", std::move(message), 400);
}

const json* member(const json& input, std::string_view name) {
    return models::json::member_of(input, name);
}

std::string required(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    if (value == nullptr) throw AwsError::missing_parameter(name);
    if (!value->is_string()) throw AwsError::invalid_parameter(name, "Expected string");
    return value->get<std::string>();
}

std::optional<std::string> optional(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) throw AwsError::invalid_parameter(name, "Expected string");
    return value->get<std::string>();
}

std::int64_t integer(const json& input, std::string_view name, std::int64_t fallback,
                     std::int64_t min, std::int64_t max) {
    const auto* value = member(input, name);
    if (value == nullptr) return fallback;
    if (!fits_int64(*value)) throw AwsError::invalid_parameter(name, "Expected integer");
    const auto number = value->get<std::int64_t>();
    if (number < min || number > max) {
        throw AwsError::invalid_parameter(
            name, "Expected " + std::to_string(min) + ".." + std::to_string(max));
    }
    return number;
}

std::vector<std::string> strings(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    if (value == nullptr) return {};
    if (!value->is_array()) throw invalid_value("Expected array of strings");
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string()) throw invalid_value("Expected string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Texts string_map(const json* value) {
    if (value == nullptr) return {};
    if (!value->is_object()) throw invalid_value("Expected string map");
    Texts out;
    for (const auto& [name, item] : value->items()) {
        if (!item.is_string()) throw invalid_value("Map values must be strings");
        out.emplace(name, item.get<std::string>());
    }
    return out;
}

std::string page_token(std::string_view scope, std::size_t offset) {
    return models::aws::paging::issue({std::string(scope)}, offset);
}

json paginate(std::vector<std::string> items, const json& input, std::string_view member_name,
              std::string_view scope) {
    const auto limit = integer(input, "MaxResults", 1000, 1, 1000);
    static const models::aws::paging::Refusals refusals{
        invalid_value("Invalid NextToken"), invalid_value("NextToken belongs to a different query"),
        invalid_value("Invalid NextToken"), invalid_value("Invalid NextToken")};
    const auto window =
        models::aws::paging::window(items.size(), limit, optional(input, "NextToken"),
                                    {std::string(scope)}, {1000, 1000}, refusals);
    json page = json::object();
    page[std::string(member_name)] = models::aws::paging::slice(std::move(items), window);
    if (window.next) page["NextToken"] = *window.next;
    return page;
}

void validate_tags(const Texts& tags) {
    const auto refused = invalid_value("Invalid tags or more than 50 tags");
    // Keys and values measured in characters, the prefix reserved in any letter case.
    constexpr models::aws::tags::Limits limits{.measure = models::aws::tags::Measure::characters,
                                               .prefix = models::aws::tags::PrefixCase::any};
    models::aws::tags::check_count(tags.size(), limits, refused);
    for (const auto& [key, value] : tags) models::aws::tags::check(key, value, limits, refused);
}

}  // namespace quoravin::services::sqs
