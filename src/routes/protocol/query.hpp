// The query protocol's parameter reading, as the request layers name it. The decoding itself lives
// with the request model (models/query.hpp, models/request_parameters.hpp), where services
// read the same parameters. Stateless functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "models/query.hpp"
#include "models/request.hpp"

namespace quoravin::routes::protocol::query {

using models::query::decode_form;
using models::query::Pairs;
using models::query::QueryParams;
using models::query::Tag;

// Throws "UnsupportedMediaType" (400) for a request whose body the query protocol did not read
// (not empty, and its Content-Type is not application/x-www-form-urlencoded): such a call is
// refused, never run with parameters its audit record does not show.
void refuse_foreign_body(const AwsRequest& request);

// For the APIs that read a form body under any content type (EC2, ELBv2): the request's
// query-string pairs in order, then its body's pairs read as application/x-www-form-urlencoded
// whatever its content type says. Duplicates stay; readers take the first pair of a name, so the
// query string wins over the body. The gateway's decoding is used when it read the body as a form.
QueryParams form_parameters(const AwsRequest& request);

// The message attributes of the groups "<prefix>.N" (SNS's "MessageAttributes.entry", SQS's
// "MessageAttribute"), as the JSON protocol writes them: each group's "Name" keys an object of
// the "Value.DataType", "Value.StringValue" and "Value.BinaryValue" it has (without "Value.");
// a group without a "Name" is skipped, and a later group of a name replaces an earlier one.
nlohmann::json message_attributes(const QueryParams& params, std::string_view prefix);

// The map of the groups "<prefix>.N" (SNS's "Attributes.entry" with "key" and "value", SQS's
// "Attribute" with "Name" and "Value") as a JSON object of texts: each group's `key` member names
// its `value` member; a group without either is skipped, and a later group of a name replaces an
// earlier one.
nlohmann::json attribute_map(const QueryParams& params, std::string_view prefix,
                             std::string_view key, std::string_view value);

// For a descriptor's `needs_no_decision`: true for a call whose "Action" (the first one of
// `params`, read as its endpoint reads them) is none of `names`. Its endpoint refuses such a call
// with the service's own unsupported-action error, and a decision on an action that does not
// exist would only hide that answer (even from the root). A call without "Action" is decided.
template <class Params, class Names>
bool unknown_action(const Params& params, const Names& names) {
    const auto action = params.get("Action");
    if (!action) return false;
    for (const auto& name : names) {
        if (name == *action) return false;
    }
    return true;
}

}  // namespace quoravin::routes::protocol::query
