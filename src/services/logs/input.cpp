/*
 * Typed reads of a JSON body's members, all resting on one lookup that yields a pointer into the
 * body or nullptr. Each reader settles the nullptr case first, then checks the JSON type, and
 * copies the value out last. Nothing is cached, so every call looks the member up again.
 */
#include "services/logs/input.hpp"

#include <fmt/format.h>

#include "models/error.hpp"
#include "models/violations.hpp"

namespace quoravin::services::logs {

namespace {

AwsError wrong(std::string_view name, std::string_view constraint) {
    return AwsError::client(
        "ValidationException",
        models::violations::detected({models::violations::unshown(name, constraint)}));
}

}  // namespace

const nlohmann::json* Input::find(std::string_view name) const {
    // A body that is not an object reads as having no members, so required() then reports a null
    // member.
    if (!body_.is_object()) return nullptr;
    const auto found = body_.find(name);
    if (found == body_.end() || found->is_null()) return nullptr;
    return &*found;
}

std::optional<std::string> Input::text(std::string_view name) const {
    const auto* member = find(name);
    if (member == nullptr) return std::nullopt;
    if (!member->is_string()) throw wrong(name, "Member must be a string");
    return member->get<std::string>();
}

std::string Input::required(std::string_view name) const {
    auto member = text(name);
    if (!member) throw wrong(name, "Member must not be null");
    return std::move(*member);
}

std::optional<bool> Input::boolean(std::string_view name) const {
    const auto* member = find(name);
    if (member == nullptr) return std::nullopt;
    if (!member->is_boolean()) throw wrong(name, "Member must be a boolean");
    return member->get<bool>();
}

std::optional<std::uint64_t> Input::integer(std::string_view name) const {
    const auto* member = find(name);
    if (member == nullptr) return std::nullopt;
    // Tested before the signed case because is_number_integer() also holds for unsigned values:
    // 2^64-1 read as int64 would become -1 and be refused. A 1.0 is a float and reaches the throw.
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(member->get<std::int64_t>());
    }
    throw wrong(name, "Member must be a non-negative integer");
}

std::vector<std::string> Input::strings(std::string_view name) const {
    const auto* member = find(name);
    // An absent member and an empty list give the same result; has() tells them apart.
    if (member == nullptr) return {};
    if (!member->is_array()) throw wrong(name, "Member must be a list");
    std::vector<std::string> out;
    for (const auto& element : *member) {
        // One element of another type, null included, refuses the whole list.
        if (!element.is_string()) throw wrong(name, "Member must be a list of strings");
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace quoravin::services::logs
