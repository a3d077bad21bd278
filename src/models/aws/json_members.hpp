// The one reader of the members of a JSON request body: an optional or required member of a
// type, read under a service's rules for what a member of the wrong type, a missing required
// member and a member the caller does not know mean, each answered with the service's own
// error. A reader is a view over a body its caller keeps alive; it never changes, and is safe
// to share while the body is.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/tag.hpp"

namespace quoravin::models::aws::json_members {

// What a member was read as, so that a service can name the constraint a wrong type breaks.
enum class Type {
    string,
    boolean,
    unsigned_integer,  // an integer 0 to 2^64-1, written without fraction or exponent
    list,
    string_list,     // a list whose element is no string
    structure_list,  // a list whose element is no object
    structure,
};

// A service's rules. The error makers are called only where their rule refuses; a rule that
// refuses without its maker is a fault of the service (std::logic_error).
struct Rules {
    // A present member (or list element) of the wrong type: refused, or read as absent (an
    // element: skipped).
    enum class WrongType { refuse, absent };
    // A member none of the names `Members::only` is given: ignored, or refused.
    enum class Unknown { ignore, refuse };

    WrongType wrong_type = WrongType::refuse;
    Unknown unknown = Unknown::ignore;
    // Whether a null member counts as absent; otherwise it is a member of the wrong type.
    bool null_is_absent = true;
    AwsError (*wrong)(std::string_view member, Type expected) = nullptr;
    AwsError (*missing)(std::string_view member) = nullptr;
    AwsError (*unknown_member)(std::string_view member) = nullptr;
};

class Members {
  public:
    // A body that is no object has no members. Keeps a reference to the body.
    Members(const nlohmann::json& body, const Rules& rules);

    // The member as it stands, of any type; null when absent (or null under `null_is_absent`).
    const nlohmann::json* find(std::string_view name) const;

    std::optional<std::string> text(std::string_view name) const;
    // `text`, and the `missing` error without one.
    std::string required_text(std::string_view name) const;
    std::optional<bool> boolean(std::string_view name) const;
    std::optional<std::uint64_t> unsigned_integer(std::string_view name) const;
    // The member when it is an object.
    const nlohmann::json* structure(std::string_view name) const;
    // The member when it is a list; its elements as they stand.
    const nlohmann::json* list(std::string_view name) const;
    // The elements of a list of strings (of objects); none without the list.
    std::vector<std::string> strings(std::string_view name) const;
    std::vector<nlohmann::json> structures(std::string_view name) const;

    // Refuses, under `Unknown::refuse`, the first member (in name order) that `known` does not
    // name.
    void only(std::initializer_list<std::string_view> known) const;

  private:
    // The member when it has `type` (`is` its test); null when absent or, under
    // `WrongType::absent`, of another type; else the `wrong` error.
    const nlohmann::json* typed(std::string_view name, Type type,
                                bool (*is)(const nlohmann::json&)) const;
    // An element of a list that is not of the list's type: whether to skip it (else refused).
    bool skip_element(std::string_view name, Type type) const;

    const nlohmann::json& body_;
    Rules rules_;
};

// The one refusal of a request record read whole (the catalog JSON services: ACM, Secrets
// Manager, Parameter Store), whatever does not fit: "ValidationException" (400) "Missing or
// invalid request members".
AwsError invalid_members();

namespace detail {
inline AwsError invalid_member(std::string_view) { return invalid_members(); }
inline AwsError invalid_type(std::string_view, Type) { return invalid_members(); }
}  // namespace detail

// The rules of those records: every refusal is `invalid_members()`; `records` reads a null
// member as absent, `strict_records` as one of the wrong type (a null list, flag or structure
// that a record refuses).
inline constexpr Rules records{.wrong = detail::invalid_type, .missing = detail::invalid_member};
inline constexpr Rules strict_records{
    .null_is_absent = false, .wrong = detail::invalid_type, .missing = detail::invalid_member};

// The members of a request record's object under `records`; a value that is no object is
// `invalid_members()`.
Members record_object(const nlohmann::json& value);
// The members of a value under `strict_records`; a value that is no object has none.
Members strict_record(const nlohmann::json& value);

// The tags of a record's tag list: each element an object with the text "Key" and, when
// present, the text "Value" (none: ""), read under `records`. Anything else is
// `invalid_members()`.
std::vector<tag::Tag> record_tags(const nlohmann::json& list);

// Reads a whole record through its from_json: whatever the record's reader throws for a value
// that does not fit (a missing member, a wrong type or shape) becomes `invalid()`; the
// record's own AwsError goes through unchanged.
template <typename Record>
Record record(const nlohmann::json& value, AwsError (*invalid)()) {
    try {
        return value.get<Record>();
    } catch (const nlohmann::json::exception&) {
        throw invalid();
    }
}

}  // namespace quoravin::models::aws::json_members
