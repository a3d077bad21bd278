#include "services/sns/input.hpp"

#include "models/aws/tags.hpp"
#include "models/base64.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

}  // namespace

AwsError invalid(std::string message) {
    return AwsError("InvalidParameter", std::move(message), 400);
}

const json* member(const json& input, std::string_view name) {
    if (!input.is_object()) return nullptr;
    const auto found = input.find(name);
    return found == input.end() ? nullptr : &*found;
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
        models::aws::tags::check(key, text, {}, invalid("Invalid tag"));
        out[key] = std::move(text);
    }
    models::aws::tags::check_count(out.size(), {}, invalid("Maximum fifty tags"));
    return out;
}

json page(const json& input, std::string_view region, std::string_view operation,
          std::string_view extra, std::string_view member_name, std::vector<json> items) {
    const auto scope =
        std::string(region) + ":" + std::string(operation) + ":" + std::string(extra);
    std::size_t offset = 0;
    if (const auto* token = member(input, "NextToken")) {
        if (!token->is_string()) throw invalid("Invalid NextToken");
        const auto bytes = models::base64::decode(token->get<std::string>());
        if (!bytes) throw invalid("Invalid NextToken");
        json cursor;
        try {
            cursor = models::json::parse(*bytes);
        } catch (const std::exception&) {
            throw invalid("Invalid NextToken");
        }
        const auto* written = member(cursor, "scope");
        if (written == nullptr || *written != scope) {
            throw invalid("NextToken belongs to a different query");
        }
        const auto* at = member(cursor, "offset");
        // Integers only: the reader keeps a fraction or an exponent as a float.
        if (at == nullptr || !at->is_number_integer() ||
            (at->is_number_integer() && !at->is_number_unsigned() && at->get<std::int64_t>() < 0)) {
            throw invalid("Invalid NextToken");
        }
        const auto wanted = at->get<std::uint64_t>();
        if (wanted > items.size()) throw invalid("Pagination cursor out of range");
        offset = static_cast<std::size_t>(wanted);
    }
    const auto end = std::min(items.size(), offset + page_size);
    json listed = json::array();
    for (auto i = offset; i < end; ++i) listed.push_back(std::move(items[i]));
    json reply = json::object();
    reply[std::string(member_name)] = std::move(listed);
    if (offset + page_size < items.size()) {
        // Members in the order offset, scope: byte order, as every document here is written.
        const json next{{"offset", offset + page_size}, {"scope", scope}};
        reply["NextToken"] = models::base64::encode(next.dump());
    }
    return reply;
}

}  // namespace quoravin::services::sns
