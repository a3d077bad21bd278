#include "routes/json_input.hpp"

#include <fmt/format.h>

#include "models/decimal.hpp"
#include "models/json/reader.hpp"

namespace quoravin::routes::json_input {

AwsError invalid(std::string_view path, std::string_view constraint) {
    return AwsError::client(
        "ValidationException",
        fmt::format("1 validation error detected: Value at '{}' failed to satisfy constraint: {}",
                    path, constraint));
}

JsonInput::JsonInput(nlohmann::json members) : members_(std::move(members)) {}

JsonInput JsonInput::parse(std::string_view body) {
    if (body.empty()) return JsonInput();
    nlohmann::json value;
    try {
        value = models::json::parse(body);
    } catch (const models::json::SyntaxError& error) {
        throw AwsError::client("SerializationException",
                               fmt::format("Malformed JSON request body: {}", error.what()));
    }
    if (!value.is_object()) {
        throw AwsError::client("SerializationException", "The request body must be a JSON object");
    }
    return JsonInput(std::move(value));
}

const nlohmann::json* JsonInput::find(std::string_view name) const {
    const auto it = members_.find(name);
    if (it == members_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<nlohmann::json> JsonInput::value(std::string_view name) const {
    const nlohmann::json* member = find(name);
    if (!member) return std::nullopt;
    return *member;
}

std::optional<std::string> JsonInput::text(std::string_view name) const {
    const nlohmann::json* member = find(name);
    if (!member) return std::nullopt;
    if (!member->is_string()) throw invalid(name, "Member must be a string");
    return member->get<std::string>();
}

std::string JsonInput::required(std::string_view name) const {
    auto member = text(name);
    if (!member) throw invalid(name, "Member must not be null");
    return std::move(*member);
}

std::optional<bool> JsonInput::boolean(std::string_view name) const {
    const nlohmann::json* member = find(name);
    if (!member) return std::nullopt;
    if (!member->is_boolean()) throw invalid(name, "Member must be a boolean");
    return member->get<bool>();
}

std::optional<std::uint64_t> JsonInput::integer(std::string_view name) const {
    const nlohmann::json* member = find(name);
    if (!member) return std::nullopt;
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    // Values built in code rather than read hold small integers as signed.
    if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(member->get<std::int64_t>());
    }
    throw invalid(name, "Member must be a non-negative integer");
}

std::vector<nlohmann::json> JsonInput::list(std::string_view name) const {
    const nlohmann::json* member = find(name);
    if (!member) return {};
    if (!member->is_array()) throw invalid(name, "Member must be a list");
    return member->get<std::vector<nlohmann::json>>();
}

std::vector<std::string> JsonInput::strings(std::string_view name) const {
    std::vector<std::string> result;
    for (nlohmann::json& element : list(name)) {
        if (!element.is_string()) throw invalid(name, "Member must be a list of strings");
        result.push_back(std::move(element.get_ref<std::string&>()));
    }
    return result;
}

std::vector<JsonInput> JsonInput::structures(std::string_view name) const {
    std::vector<JsonInput> result;
    for (nlohmann::json& element : list(name)) {
        if (!element.is_object()) throw invalid(name, "Member must be a list of structures");
        result.emplace_back(std::move(element));
    }
    return result;
}

Page Page::of(std::vector<nlohmann::json> items, std::optional<std::uint64_t> limit,
              const std::optional<std::string>& token) {
    return from(std::move(items), offset(token), limit);
}

std::uint64_t Page::offset(const std::optional<std::string>& token) {
    if (!token) return 0;
    const auto offset = models::decimal::parse_unsigned(*token);
    if (!offset) {
        throw AwsError::client("InvalidToken", fmt::format("Invalid Token: '{}'", *token));
    }
    return *offset;
}

Page Page::from(std::vector<nlohmann::json> items, std::uint64_t start,
                std::optional<std::uint64_t> limit) {
    const std::uint64_t count = items.size();
    const std::uint64_t size = limit && *limit != 0 ? *limit : UINT64_MAX;
    const std::uint64_t end = size > UINT64_MAX - start ? UINT64_MAX : start + size;
    Page page;
    if (start < count) {
        const std::uint64_t stop = std::min(end, count);
        page.items.assign(
            std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(start)),
            std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(stop)));
    }
    if (end < count) page.next_token = std::to_string(end);
    return page;
}

}  // namespace quoravin::routes::json_input
