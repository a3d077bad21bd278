/*
 * Reads JSON request bodies and cuts result lists into pages. A body is parsed once into an
 * object, and the typed accessors then go through one reader whose rules turn a wrong type or a
 * missing required member into a ValidationException. Paging is independent of that: a token is
 * decoded to an offset, the slice is taken, and a new token is written while items remain.
 */
#include "routes/json_input.hpp"

#include <fmt/format.h>

#include "models/aws/json_members.hpp"
#include "models/aws/paging.hpp"
#include "models/json/reader.hpp"
#include "models/violations.hpp"

namespace quoravin::routes::json_input {

// Returns the error without throwing it, so it can also serve as the result of the rule callbacks
// below.
AwsError invalid(std::string_view path, std::string_view constraint) {
    return AwsError::client(
        "ValidationException",
        models::violations::detected({models::violations::unshown(path, constraint)}));
}

JsonInput::JsonInput(nlohmann::json members) : members_(std::move(members)) {}

// Broken syntax and valid JSON that is not an object are separate callbacks with separate
// messages. Both give SerializationException, which sets a bad body apart from a bad member.
JsonInput JsonInput::parse(std::string_view body) {
    return JsonInput(object_body(
        body,
        [](const models::json::SyntaxError& error) {
            return AwsError::client("SerializationException",
                                    fmt::format("Malformed JSON request body: {}", error.what()));
        },
        [] {
            return AwsError::client("SerializationException",
                                    "The request body must be a JSON object");
        }));
}

namespace {

using models::aws::json_members::Type;

// The constraint a member of the wrong type breaks.
AwsError wrong_type(std::string_view member, Type expected) {
    // The structure case leaves the switch for the final return, so the function has a result on
    // every path.
    switch (expected) {
        case Type::string:
            return invalid(member, "Member must be a string");
        case Type::boolean:
            return invalid(member, "Member must be a boolean");
        case Type::unsigned_integer:
            return invalid(member, "Member must be a non-negative integer");
        case Type::list:
            return invalid(member, "Member must be a list");
        case Type::string_list:
            return invalid(member, "Member must be a list of strings");
        case Type::structure_list:
            return invalid(member, "Member must be a list of structures");
        case Type::structure:
            break;
    }
    return invalid(member, "Member must be a structure");
}

AwsError missing(std::string_view member) { return invalid(member, "Member must not be null"); }

// A null member is absent; a wrong type and a missing required member are refused.
constexpr models::aws::json_members::Rules rules{.wrong = wrong_type, .missing = missing};

}  // namespace

models::aws::json_members::Members JsonInput::reader() const { return {members_, rules}; }

// Copies the member out, so the result does not depend on this object staying alive. Absence gives
// an empty optional, not a JSON null.
std::optional<nlohmann::json> JsonInput::value(std::string_view name) const {
    const nlohmann::json* member = reader().find(name);
    if (!member) return std::nullopt;
    return *member;
}

std::optional<std::string> JsonInput::text(std::string_view name) const {
    return reader().text(name);
}

std::string JsonInput::required(std::string_view name) const {
    return reader().required_text(name);
}

std::optional<bool> JsonInput::boolean(std::string_view name) const {
    return reader().boolean(name);
}

std::optional<std::uint64_t> JsonInput::integer(std::string_view name) const {
    return reader().unsigned_integer(name);
}

// An absent list and an empty one both come back as an empty vector; a caller that must tell them
// apart can use value().
std::vector<nlohmann::json> JsonInput::list(std::string_view name) const {
    const auto* member = reader().list(name);
    if (!member) return {};
    return member->get<std::vector<nlohmann::json>>();
}

std::vector<std::string> JsonInput::strings(std::string_view name) const {
    return reader().strings(name);
}

// Wraps each element as its own JsonInput, so nested members are read under the same rules as
// top-level ones.
std::vector<JsonInput> JsonInput::structures(std::string_view name) const {
    std::vector<JsonInput> result;
    for (auto& element : reader().structures(name)) result.emplace_back(std::move(element));
    return result;
}

Page Page::of(std::vector<nlohmann::json> items, std::optional<std::uint64_t> limit,
              const std::optional<std::string>& token) {
    return from(std::move(items), offset(token), limit);
}

// No token means the first page, offset 0. A token that does not decode is refused with its text
// quoted, rather than restarting the listing.
std::uint64_t Page::offset(const std::optional<std::string>& token) {
    if (!token) return 0;
    const auto offset = models::aws::paging::decimal_offset(*token);
    if (!offset) {
        throw AwsError::client("InvalidToken", fmt::format("Invalid Token: '{}'", *token));
    }
    return *offset;
}

// An absent or zero limit means no limit. With 5 items, start 2 and limit 2, the page holds items
// 2 and 3 and the token stands for 4; from there the last item is returned without a token.
Page Page::from(std::vector<nlohmann::json> items, std::uint64_t start,
                std::optional<std::uint64_t> limit) {
    const std::uint64_t count = items.size();
    const std::uint64_t size = limit && *limit != 0 ? *limit : UINT64_MAX;
    // Saturates instead of wrapping: start 5 with no limit would overflow to 4, which would put
    // the end before the start.
    const std::uint64_t end = size > UINT64_MAX - start ? UINT64_MAX : start + size;
    Page page;
    // An offset past the last item gives an empty page. Without this test the iterators below
    // would point beyond the vector.
    if (start < count) {
        const std::uint64_t stop = std::min(end, count);
        page.items.assign(
            std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(start)),
            std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(stop)));
    }
    // Uses the unclamped end, so a page that finishes exactly at the last item carries no token
    // and the caller is not sent for an empty page.
    if (end < count) page.next_token = models::aws::paging::decimal_token(end);
    return page;
}

}  // namespace quoravin::routes::json_input
