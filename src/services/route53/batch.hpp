// Change batches: the presence rule, containment, value checks, the apex protection and CNAME
// exclusivity applied to a zone's record sets in request order, all or nothing. Free functions
// without state; safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/error.hpp"
#include "models/route53/records.hpp"

namespace quoravin::services::route53::batch {

using models::route53::Change;
using models::route53::DnsName;
using models::route53::RecordSet;

// "InvalidInput" (400) "Invalid request: <message>".
AwsError invalid_input(const std::string& message);

// The zone's record sets after the changes, sorted by key. Throws AwsError "InvalidInput" for an
// empty batch or the first change that breaks the presence rule, "InvalidChangeBatch" with every
// message of the changes that fail ("[a, b]"). A CREATE or UPSERT at one of the `served` names
// (DNS names, as RecordSet::name's text) fails: another service of the server answers its host.
std::vector<RecordSet> apply(const DnsName& zone, const std::vector<RecordSet>& current,
                             const std::vector<Change>& changes,
                             const std::set<std::string>& served = {});

// The list with `record` appended, or the text of the CNAME conflict it makes.
std::optional<std::string> insert(const DnsName& zone, std::vector<RecordSet>& records,
                                  const RecordSet& record);

}  // namespace quoravin::services::route53::batch
