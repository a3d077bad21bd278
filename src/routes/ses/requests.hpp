// The request layer's operation table of SES, for both of its interfaces: for each operation it
// serves, whether it only reads and the decoder of its input from the JSON form of its members
// (v2's body with its query and path parameters, v1's form pairs as query_input makes them, the
// SMTP capture session's SendRawEmail) into the struct the service takes
// (services/ses/requests.hpp). What a member's reading refuses travels with the member, to be
// raised where the operation reads it. Constant data and pure functions; safe from any thread.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "models/aws/json_members.hpp"
#include "models/operation_table.hpp"
#include "services/ses/requests.hpp"

namespace quoravin::routes::ses {

using Decoder = services::ses::Request (*)(const nlohmann::json& input);
using Operation = models::operation_table::Operation<Decoder>;

// The row of `name`, compared exactly; null for a name SES does not serve.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// The input of `operation` from `input`; for a name SES does not serve, the refusal
// "UnsupportedOperation" "SES <name> is not implemented" (400), which the service raises after
// its DNS pass.
services::ses::Member<services::ses::Request> request_of(std::string_view operation,
                                                         const nlohmann::json& input);

// The members of an input as they stand, null included (a view: the input outlives it); an
// input that is not an object has none, and a member of another type than a typed read asks
// for is none.
models::aws::json_members::Members members(const nlohmann::json& input);

// The readers the decoders take members with, each refusal travelling with the member: the
// member's text (absent, null, not a text or empty: "<name> must be a nonempty string"); its
// texts in order (absent or null: none; "Expected a string list", "List members must be
// strings"); the text of the first of `names` that holds one (none, or an empty first text:
// "Required identity/name is missing"); a tag list as key → value ("Tags must be a list", "At
// most 50 tags allowed", "Key must be a nonempty string", "Tag value must be a string",
// "Invalid tag").
services::ses::Text text(const nlohmann::json& input, std::string_view name);
services::ses::Names strings(const nlohmann::json& input, std::string_view name);
services::ses::Text text_any(const nlohmann::json& input,
                             std::initializer_list<std::string_view> names);
services::ses::TagMap valid_tags(const nlohmann::json& tags);

// The topic of an event destination: its "SnsDestination"."TopicArn" (the v2 spelling), else
// its "SNSDestination"."TopicARN"; none when it names none.
const std::string* destination_topic(const nlohmann::json& destination);

}  // namespace quoravin::routes::ses
