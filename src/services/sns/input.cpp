#include "services/sns/input.hpp"

#include "models/aws/paging.hpp"
#include "models/aws/tags.hpp"
#include "models/base64.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

}  // namespace

AwsError invalid(std::string message) {
    return AwsError("InvalidParameter", std::move(message), 400);
}

const json* member(const json& input, std::string_view name) {
    return models::json::member_of(input, name);
}

std::string required(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    if (value == nullptr || !value->is_string()) {
        throw invalid(std::string(name) + " is required and must be a string");
    }
    return value->get<std::string>();
}

bool boolean(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    throw invalid("Boolean attribute must be true or false");
}

bool truth(const json& input) {
    const auto* value = member(input, "ReturnSubscriptionArn");
    if (value == nullptr) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) return boolean(value->get<std::string>());
    throw invalid("Boolean parameter expected");
}

Texts string_map(const json* value) {
    if (value == nullptr) return {};
    if (!value->is_object()) throw invalid("Attributes must be an object");
    Texts out;
    for (const auto& [name, item] : value->items()) {
        if (!item.is_string()) throw invalid("Attribute values must be strings");
        out.emplace(name, item.get<std::string>());
    }
    return out;
}

Texts tags(const json* value) {
    if (value == nullptr) return {};
    if (!value->is_array()) throw invalid("Tags must be an array");
    Texts out;
    for (const auto& element : *value) {
        const auto key = required(element, "Key");
        const auto* given = member(element, "Value");
        auto text = given != nullptr && given->is_string() ? given->get<std::string>() : "";
        if (!models::aws::tags::acceptable(key, text, tag_limits)) throw invalid("Invalid tag");
        out[key] = std::move(text);
    }
    if (out.size() > tag_limits.most_tags) throw invalid("Maximum fifty tags");
    return out;
}

std::string page_token(std::string_view scope, const json& position) {
    return models::aws::paging::issue({std::string(scope)}, position);
}

json page(const json& input, std::string_view region, std::string_view operation,
          std::string_view extra, std::string_view member_name, std::vector<json> items) {
    const models::aws::paging::Scope scope{std::string(region) + ":" + std::string(operation) +
                                           ":" + std::string(extra)};
    static const models::aws::paging::Refusals refusals{
        invalid("Invalid NextToken"), invalid("NextToken belongs to a different query"),
        invalid("Pagination cursor out of range"), invalid("Invalid NextToken")};
    std::optional<std::string> token;
    if (const auto* given = member(input, "NextToken")) {
        if (!given->is_string()) throw invalid("Invalid NextToken");
        token = given->get<std::string>();
    }
    const auto window = models::aws::paging::window(items.size(), std::nullopt, token, scope,
                                                    {page_size, page_size}, refusals);
    json reply = json::object();
    reply[std::string(member_name)] = models::aws::paging::slice(std::move(items), window);
    if (window.next) reply["NextToken"] = *window.next;
    return reply;
}

}  // namespace quoravin::services::sns
