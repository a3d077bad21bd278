/*
 * Looks members up by name in a JSON body and turns each misfit into the error its rules supply.
 * The typed readers go through typed, which relies on find for absence and then applies the type
 * test; the list readers repeat the decision for each element through skip_element. A rule that
 * must refuse but has no error maker ends in std::logic_error, which marks a mistake in the
 * service's rules and not in the request.
 */
#include "models/aws/json_members.hpp"

#include <stdexcept>

namespace quoravin::models::aws::json_members {

namespace {

using nlohmann::json;

[[noreturn]] void refuse(AwsError (*maker)(std::string_view), std::string_view member) {
    if (maker == nullptr) throw std::logic_error("json member rule without its error");
    throw maker(member);
}

bool is_string(const json& value) { return value.is_string(); }
bool is_boolean(const json& value) { return value.is_boolean(); }
bool is_object(const json& value) { return value.is_object(); }
bool is_array(const json& value) { return value.is_array(); }
// Values built in code rather than read hold small integers as signed.
bool is_unsigned(const json& value) {
    // A signed 5 passes, while -1 fails and so does 5.0, which is stored as a floating-point
    // number.
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

AwsError invalid_members() {
    return AwsError::client("ValidationException", "Missing or invalid request members");
}

Members record_object(const json& value) {
    if (!value.is_object()) throw invalid_members();
    // The reader refers to `value` and does not copy it, so `value` must outlive the result.
    return {value, records};
}

// Does not throw for a value that is no object: find then answers null for any name, and the first
// required member is what refuses.
Members strict_record(const json& value) { return {value, strict_records}; }

std::vector<tag::Tag> record_tags(const json& list) {
    if (!list.is_array()) throw invalid_members();
    std::vector<tag::Tag> out;
    out.reserve(list.size());
    for (const auto& element : list) {
        if (!element.is_object()) throw invalid_members();
        const Members entry(element, records);
        // A missing or null "Value" becomes "", but one of another type, such as a number, is
        // refused. "Key" must be present as a string, though it may be empty.
        out.push_back({entry.required_text("Key"), entry.text("Value").value_or(std::string())});
    }
    return out;
}

Members::Members(const json& body, const Rules& rules) : body_(body), rules_(rules) {}

const json* Members::find(std::string_view name) const {
    if (!body_.is_object()) return nullptr;
    const auto found = body_.find(name);
    // Where null does not count as absent, the null itself is returned, and typed then treats it
    // as a member of the wrong type.
    if (found == body_.end() || (found->is_null() && rules_.null_is_absent)) return nullptr;
    return &*found;
}

const json* Members::typed(std::string_view name, Type type, bool (*is)(const json&)) const {
    const auto* member = find(name);
    // Absence is settled before the type test, so a missing optional member is never reported as a
    // wrong type.
    if (member == nullptr || is(*member)) return member;
    if (rules_.wrong_type == Rules::WrongType::absent) return nullptr;
    if (rules_.wrong == nullptr) throw std::logic_error("json member rule without its error");
    throw rules_.wrong(name, type);
}

// Returns true or throws, never false; the list readers depend on this to reach their push_back
// only with elements of the right type.
bool Members::skip_element(std::string_view name, Type type) const {
    if (rules_.wrong_type == Rules::WrongType::absent) return true;
    if (rules_.wrong == nullptr) throw std::logic_error("json member rule without its error");
    throw rules_.wrong(name, type);
}

std::optional<std::string> Members::text(std::string_view name) const {
    const auto* member = typed(name, Type::string, is_string);
    if (member == nullptr) return std::nullopt;
    return member->get<std::string>();
}

std::string Members::required_text(std::string_view name) const {
    auto member = text(name);
    if (!member) refuse(rules_.missing, name);
    return std::move(*member);
}

std::optional<bool> Members::boolean(std::string_view name) const {
    const auto* member = typed(name, Type::boolean, is_boolean);
    if (member == nullptr) return std::nullopt;
    return member->get<bool>();
}

std::optional<std::uint64_t> Members::unsigned_integer(std::string_view name) const {
    const auto* member = typed(name, Type::unsigned_integer, is_unsigned);
    if (member == nullptr) return std::nullopt;
    // Read as unsigned first, because a value above INT64_MAX would not survive the signed read.
    // The signed branch is left with values that is_unsigned found to be 0 or more, so the cast
    // keeps them as they are.
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    return static_cast<std::uint64_t>(member->get<std::int64_t>());
}

const json* Members::structure(std::string_view name) const {
    return typed(name, Type::structure, is_object);
}

const json* Members::list(std::string_view name) const { return typed(name, Type::list, is_array); }

std::vector<std::string> Members::strings(std::string_view name) const {
    std::vector<std::string> out;
    const auto* elements = list(name);
    if (elements == nullptr) return out;
    for (const auto& element : *elements) {
        // Under WrongType::absent, ["a", 1, "b"] yields "a" and "b"; otherwise the 1 refuses the
        // whole list.
        if (!element.is_string() && skip_element(name, Type::string_list)) continue;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::vector<json> Members::structures(std::string_view name) const {
    std::vector<json> out;
    const auto* elements = list(name);
    if (elements == nullptr) return out;
    for (const auto& element : *elements) {
        if (!element.is_object() && skip_element(name, Type::structure_list)) continue;
        // Copies the element, so the result does not depend on the body staying alive, unlike the
        // pointers from list and structure.
        out.push_back(element);
    }
    return out;
}

void Members::only(std::initializer_list<std::string_view> known) const {
    if (rules_.unknown == Rules::Unknown::ignore || !body_.is_object()) return;
    // Goes over the names in the body itself and not through find, so an unknown member is refused
    // even when its value is null.
    for (const auto& [name, value] : body_.items()) {
        bool listed = false;
        for (const auto candidate : known) listed = listed || candidate == name;
        if (!listed) refuse(rules_.unknown_member, name);
    }
}

}  // namespace quoravin::models::aws::json_members
