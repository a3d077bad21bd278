// The rules of single record sets: their sort key, where a listing starts, the value checks per
// record type and the apex sets of a new zone. Free functions without state; safe from any thread.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <vector>

#include "models/route53/records.hpp"

namespace quoravin::services::route53::records {

using models::route53::DnsName;
using models::route53::RecordSet;
using models::route53::RecordStart;

// The order of record sets in a zone: the labels of the name from the top down (a leading run
// of labels first), the type text, the set identifier (none as the empty text).
struct Key {
    std::vector<std::string> labels;
    std::string kind;
    std::string set_identifier;

    bool operator==(const Key&) const = default;
    auto operator<=>(const Key&) const = default;
};

Key key(const RecordSet& record);
// The key at which a listing from `start` begins (the first key when it names no name).
Key start_key(const RecordStart& start);
bool at_or_after(const RecordSet& record, const RecordStart& start);

// The first value rule the set breaks ("ARRDATAIllegalIPv4Address: ..."), or none; sets with an
// alias target are not checked.
std::optional<std::string> check_values(const RecordSet& record);

// The NS set (TTL 172800, the four name servers with a dot) and the SOA set (TTL 900) of a zone
// of that name, in key order.
std::vector<RecordSet> apex_records(const DnsName& zone);
// "ns-1.<domain>" to "ns-4.<domain>".
std::vector<std::string> name_servers();

// "[name='<name>', type='<type>']", with ", set-identifier='<id>'" when it has one.
std::string descriptor(const RecordSet& record);

}  // namespace quoravin::services::route53::records
