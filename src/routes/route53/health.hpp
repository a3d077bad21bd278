// The wire layer of Route 53 health checks: a request element turned into the JSON input of the
// health-check operations, and their JSON result turned back into reply elements. Fixed tables
// name the lists, integers and flags. Stateless functions; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>

#include "models/request.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::route53::health {

// Elements nest at most this deep below the element read.
inline constexpr std::size_t max_depth = 64;

// The element as JSON: "AddTags", "RemoveTagKeys" and "ChildHealthChecks" as arrays of their
// child elements; other elements with children as records (a repeated name keeps the last);
// leaves as texts, the integer members as numbers and the flags as booleans when their text is
// one. Throws "InvalidInput" "Invalid request: could not parse request body: nesting too deep"
// beyond max_depth.
nlohmann::json read_xml(const pugi::xml_node& element);

// The element `name` for the value: texts as text, arrays as member elements ("Tags": "Tag",
// "HealthChecks": "HealthCheck", "ChildHealthChecks": "HealthCheckId",
// "HealthCheckObservations": "HealthCheckObservation", else "member"), records as children in
// byte order of their names, other values in their JSON form.
XmlNode write_xml(const std::string& name, const nlohmann::json& value);

// The input document of a health-check request: the body's root element read (an empty record
// for an empty body), then the query's "marker" and "maxitems" as "Marker" and "MaxItems".
// Throws the body's refusals and "InvalidInput" "Invalid request: Invalid maxitems".
nlohmann::json request_input(std::string_view body, const models::request::Pairs& query);

}  // namespace quoravin::routes::route53::health
