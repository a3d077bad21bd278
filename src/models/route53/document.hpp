// The JSON of the Route 53 records in the "route53" catalog document: every member written
// (absent optionals as null), names as their normal-form text, `submitted` as RFC 3339 in UTC.
// Readers refuse a missing required member, a wrong JSON type, a fractional or out-of-range
// integer and a `submitted` that is not RFC 3339 by throwing std::invalid_argument; members they
// do not know are ignored. Free functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/route53/records.hpp"

namespace quoravin::models::route53 {

nlohmann::json to_json(const RecordSet& record);
nlohmann::json to_json(const HostedZone& zone);
nlohmann::json to_json(const ChangeInfo& change);

RecordSet record_from_json(const nlohmann::json& value);
HostedZone zone_from_json(const nlohmann::json& value);
ChangeInfo change_from_json(const nlohmann::json& value);

}  // namespace quoravin::models::route53
