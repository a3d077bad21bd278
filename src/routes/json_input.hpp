// JsonInput: the members of the JSON object in an AWS JSON-protocol request body, read through
// typed accessors that answer AWS validation errors; Page: one page of a listing cut by a plain
// decimal offset token. Values made per request; accessors never change them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"

namespace quoravin::routes::json_input {

// "ValidationException" (400): "1 validation error detected: Value at '{path}' failed to
// satisfy constraint: {constraint}". The message never carries the offending value.
AwsError invalid(std::string_view path, std::string_view constraint);

// A request body that must be one JSON object: an empty body is {}. Throws `malformed(error)`
// (an AwsError made from the reader's SyntaxError) for malformed JSON and `not_object()` for any
// other value; the refusals and their texts are the protocol's own.
template <class Malformed, class NotObject>
nlohmann::json object_body(std::string_view body, Malformed&& malformed, NotObject&& not_object) {
    if (body.empty()) return nlohmann::json::object();
    nlohmann::json value;
    try {
        value = models::json::parse(body);
    } catch (const models::json::SyntaxError& error) {
        throw malformed(error);
    }
    if (!value.is_object()) throw not_object();
    return value;
}

class JsonInput {
  public:
    JsonInput() = default;
    // `members` must be a JSON object.
    explicit JsonInput(nlohmann::json members);

    // An empty body is an object without members. Malformed JSON and non-object bodies are
    // "SerializationException".
    static JsonInput parse(std::string_view body);

    const nlohmann::json& members() const { return members_; }

    // Every accessor treats a null member as absent; a present member of the wrong JSON type
    // is the validation error naming the member.
    std::optional<nlohmann::json> value(std::string_view name) const;
    std::optional<std::string> text(std::string_view name) const;
    std::string required(std::string_view name) const;
    std::optional<bool> boolean(std::string_view name) const;
    // Only integers written without fraction or exponent, 0 to 2^64-1.
    std::optional<std::uint64_t> integer(std::string_view name) const;
    std::vector<nlohmann::json> list(std::string_view name) const;
    std::vector<std::string> strings(std::string_view name) const;
    std::vector<JsonInput> structures(std::string_view name) const;

  private:
    // The shared member reader under this protocol's rules.
    models::aws::json_members::Members reader() const;

    nlohmann::json members_ = nlohmann::json::object();
};

struct Page {
    std::vector<nlohmann::json> items;
    // Decimal offset of the first item of the next page, when items remain.
    std::optional<std::string> next_token;

    // Cuts the page that starts at the offset `token` (none: 0) and holds at most `limit`
    // items (none or 0: all that remain). A token that is not an unsigned decimal is
    // "InvalidToken".
    static Page of(std::vector<nlohmann::json> items, std::optional<std::uint64_t> limit,
                   const std::optional<std::string>& token);
    // The same cut from an offset already read.
    static Page from(std::vector<nlohmann::json> items, std::uint64_t start,
                     std::optional<std::uint64_t> limit);
    // The offset a token names (none: 0), for a listing cut elsewhere; "InvalidToken" as `of`.
    static std::uint64_t offset(const std::optional<std::string>& token);
};

}  // namespace quoravin::routes::json_input
