// The SNS request layer's translation of Query form parameters into one JSON object input, and
// of a reply object into the result elements of the XML reply. Pure functions; safe from any
// thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/query.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::sns {

inline constexpr std::string_view xml_namespace = "http://sns.amazonaws.com/doc/2010-03-31/";

// The input of a request from its parameters: single texts by name, numbered lists and groups
// gathered into arrays and objects, batch entries each translated the same way. Every leaf is a
// JSON string.
nlohmann::json query_input(const models::query::QueryParams& params);

// The tags of its "Tags" groups as query_input reads them: each group's Key, with its Value or
// the empty text.
std::vector<models::tag::Tag> tags(const models::query::QueryParams& params);

// A string's text; any other value's compact JSON text.
std::string scalar(const nlohmann::json& value);

// One element for `value`: a string as text, an array as "member" children, an object as one
// child per member, anything else as its JSON text.
XmlNode xml_value(std::string name, const nlohmann::json& value);

// The children of `<operation>Result`, from the reply object's members in name order; a member
// "Attributes" holding an object becomes entry/key/value elements.
std::vector<XmlNode> result_nodes(const nlohmann::json& reply);

}  // namespace quoravin::routes::sns
