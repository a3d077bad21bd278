// The JSON forms of the registry's records in Route 53 Domains replies: contacts, name servers,
// domain details and summaries, operation details and summaries. Members come out in byte order
// of name (nlohmann::json objects) and times as whole seconds. Pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/domains/records.hpp"

namespace quoravin::routes::route53domains::output {

nlohmann::json contact(const models::domains::ContactDetail& detail);
nlohmann::json nameserver(const models::domains::Nameserver& server);
nlohmann::json domain_detail(const models::domains::Domain& domain);
nlohmann::json domain_summary(const models::domains::Domain& domain);
nlohmann::json operation_summary(const models::domains::Operation& operation);
nlohmann::json operation_detail(const models::domains::Operation& operation);

// `reply` with "NextPageMarker" when a marker is given.
nlohmann::json with_marker(nlohmann::json reply, const std::optional<std::string>& marker);

}  // namespace quoravin::routes::route53domains::output
