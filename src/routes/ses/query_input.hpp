// The SES query-protocol side of the request layer: form pairs into one JSON input tree (typed
// leaves, numbered list positions, nested members) and a result object into the elements of the
// XML reply. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/request.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::ses {

inline constexpr std::string_view xml_namespace = "http://ses.amazonaws.com/doc/2010-12-01/";

// Key segments a parameter may have besides "member"; list positions a segment may name; list
// slots (padding included) one request may create, so that a few megabytes of "A.1000.1000…"
// cannot take the memory of the process.
inline constexpr std::size_t max_key_segments = 12;
inline constexpr std::uint64_t max_list_position = 1000;
inline constexpr std::size_t max_list_slots = 100'000;

// Places `value` into `tree` along `segments`: a number is a list position (1 to 1000), any
// other segment a member name. `slots` counts the list slots created so far in the request.
// Throws InvalidParameterValue "Invalid list index" (position outside 1..1000, or more than
// max_list_slots slots) or "Conflicting query structure" (a path through a value of another
// kind).
void insert(nlohmann::json& tree, const std::vector<std::string_view>& segments,
            nlohmann::json value, std::size_t& slots);

// The operation and input of a query request's pairs (query string first, then the form body):
// the last "Action", "Version" skipped, every other pair typed by its last key segment and
// inserted. The action is nothing when no pair names one.
struct QueryInput {
    std::optional<std::string> action;
    nlohmann::json input = nlohmann::json::object();
};
QueryInput query_input(const models::request::Pairs& pairs);

// A query request's pairs: its query string in order, then its body read as a form whatever
// its content type (plus as space, escapes decoded, ill-formed UTF-8 replaced).
models::request::Pairs query_pairs(const AwsRequest& request);

// The XML element of one result member: arrays as "member" children, the attribute maps of
// identities as "entry" elements with "key" and "value", other objects as one child per member,
// null as an empty element, scalars as their text.
XmlNode node(std::string name, const nlohmann::json& value);

}  // namespace quoravin::routes::ses
