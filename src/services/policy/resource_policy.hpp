// Reading the resource-policy texts services store beside their resources (a repository's, a
// topic's, a secret's, a log group's ...): the JSON document with the system's reader, the size
// limit, the "Statement" list and its statements. Each service hands in its limit and its own
// errors, so its wire texts stay its own. Stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/error.hpp"

namespace quoravin::services::policy::resource_policy {

inline constexpr std::size_t default_depth = 128;

// The document of `text` read with the system's JSON reader and nesting bound `max_depth`; none
// when it does not read.
std::optional<nlohmann::json> read(std::string_view text, std::size_t max_depth = default_depth);

// The document of `text`; throws refuse(reason), `reason` the reader's error text (as
// "EOF while parsing an object at line 1 column 1"), when it does not read.
nlohmann::json read(std::string_view text,
                    const std::function<AwsError(std::string_view reason)>& refuse);

// True when `document` is an object whose "Statement" is an array.
bool lists_statements(const nlohmann::json& document);

// How a policy is checked before it is stored.
struct Checks {
    std::size_t most_bytes = std::numeric_limits<std::size_t>::max();
    AwsError unreadable;  // the text is not JSON
    AwsError invalid;     // longer than most_bytes, or its "Statement" is no array
};

// The document of `text` read and checked, in this order: `unreadable` when it does not read,
// `invalid` when it is longer than most_bytes or does not list its statements.
nlohmann::json statement_list(std::string_view text, const Checks& checks);

// What a "Statement" that is no array stands for.
enum class Single {
    any,      // one statement, whatever its value (none: a null statement)
    objects,  // one statement when it is an object, else none
};

// The statements of a document: the elements of its "Statement" array, else what `single`
// says of its "Statement" value.
std::vector<const nlohmann::json*> statements(const nlohmann::json& document, Single single);

// Reads and checks `text` as the policy language reads it for decisions (each statement, its
// conditions and variables); throws the language's AwsError ("InvalidInput", 400) for a text
// that does not pass.
void validate(std::string_view text);
// The same with the service's own error: throws `refused` when `text` is longer than `most_bytes`
// or does not pass (whatever the failure).
void validate(std::string_view text, std::size_t most_bytes, const AwsError& refused);

}  // namespace quoravin::services::policy::resource_policy
