// The operation inventory: the operations of every request layer with their read-only and
// management flags, embedded as one JSON text generated at build time from the layers'
// `operations.hpp` lists. Parsed once on first use and then shared read-only by every thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quoravin::services::observability::registry::inventory {

// The inventory's JSON text (generated source).
extern const std::string_view V;

// The parsed inventory: one member per service (operation name → entry), plus members whose
// names begin with "_" that describe the inventory itself.
const nlohmann::json& document();

}  // namespace quoravin::services::observability::registry::inventory
