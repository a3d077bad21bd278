/*
 * Converts hosted zones, their record sets and change records to JSON and back. Writing goes from
 * the zone down through its records; reading follows the same path through small helpers that
 * fetch a member, check its JSON type and convert it. The first failed check throws, and since
 * each reader fills a local value, a caller never receives a half-read one. Names and identifiers
 * are taken back through `stored`, so the text written is the text restored, without being
 * normalised again.
 */
#include "models/route53/document.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "models/json/optional.hpp"

namespace quoravin::models::route53 {
namespace {

using models::json::optional_json;
using nlohmann::json;

// Marked noreturn because callers go on as if the check had held: member(), for one, dereferences
// its iterator right after the test for end().
[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument(what); }

// A member that is present but null passes here and is refused by the caller's type check, as
// "name is not a string" for example. The reference points into `object` and lives no longer than
// it.
const json& member(const json& object, const char* name) {
    // find() on a non-object simply reports nothing found, so without this check an array would be
    // refused with the misleading "missing ...".
    if (!object.is_object()) refuse("not an object");
    const auto found = object.find(name);
    if (found == object.end()) refuse(std::string("missing ") + name);
    return *found;
}

// Null when missing or null.
const json* optional_member(const json& object, const char* name) {
    if (!object.is_object()) refuse("not an object");
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string text(const json& value, const char* name) {
    if (!value.is_string()) refuse(std::string(name) + " is not a string");
    return value.get<std::string>();
}

std::string text_member(const json& object, const char* name) {
    return text(member(object, name), name);
}

std::optional<std::string> optional_text(const json& object, const char* name) {
    const auto* value = optional_member(object, name);
    if (value == nullptr) return std::nullopt;
    return text(*value, name);
}

bool flag(const json& object, const char* name) {
    const auto& value = member(object, name);
    if (!value.is_boolean()) refuse(std::string(name) + " is not a boolean");
    return value.get<bool>();
}

// Missing or null gives nullopt; a float is refused even when whole, so 3.0 is not an integer
// here.
std::optional<std::int64_t> optional_integer(const json& object, const char* name) {
    const auto* value = optional_member(object, name);
    if (value == nullptr) return std::nullopt;
    // The JSON parser holds non-negative numbers as unsigned, so they need their own range check:
    // 9223372036854775807 is accepted, 9223372036854775808 is refused where a plain conversion
    // would turn it negative. A parsed -1 skips this branch.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            refuse(std::string(name) + " out of range");
        }
        return static_cast<std::int64_t>(number);
    }
    if (!value->is_number_integer()) refuse(std::string(name) + " is not an integer");
    return value->get<std::int64_t>();
}

const json& array_member(const json& object, const char* name) {
    const auto& value = member(object, name);
    if (!value.is_array()) refuse(std::string(name) + " is not an array");
    return value;
}

// One element that is not a string refuses the whole array, and the message names the array's
// member, not the position.
std::vector<std::string> texts_member(const json& object, const char* name) {
    std::vector<std::string> out;
    for (const auto& each : array_member(object, name)) out.push_back(text(each, name));
    return out;
}

}  // namespace

json to_json(const RecordSet& record) {
    // Stays null when the record has no alias; record_from_json reads null as absent.
    json alias = nullptr;
    if (record.alias) {
        alias = {{"dns_name", record.alias->dns_name.text()},
                 {"evaluate_target_health", record.alias->evaluate_target_health},
                 {"hosted_zone_id", record.alias->hosted_zone_id}};
    }
    return {{"alias", std::move(alias)},
            {"failover", optional_json(record.failover)},
            {"health_check_id", optional_json(record.health_check_id)},
            {"kind", record.kind.text()},
            {"name", record.name.text()},
            {"set_identifier", optional_json(record.set_identifier)},
            {"ttl", optional_json(record.ttl)},
            {"values", record.values},
            {"weight", optional_json(record.weight)}};
}

json to_json(const HostedZone& zone) {
    // Started as an array so that a zone without records is written as [] and not null, which
    // array_member would refuse on reading. The same holds for vpcs and tags.
    auto records = json::array();
    for (const auto& record : zone.records) records.push_back(to_json(record));
    auto vpcs = json::array();
    // A braced list of pairs that each begin with a string becomes a JSON object, so each VPC is
    // appended as one object, not as nested arrays.
    for (const auto& vpc : zone.vpcs) vpcs.push_back({{"id", vpc.id}, {"region", vpc.region}});
    auto tags = json::array();
    for (const auto& tag : zone.tags) tags.push_back({{"key", tag.key}, {"value", tag.value}});
    return {{"caller_reference", zone.caller_reference},
            {"comment", optional_json(zone.comment)},
            {"created", zone.created},
            {"id", zone.id.text()},
            {"name", zone.name.text()},
            {"name_servers", zone.name_servers},
            {"private", zone.is_private},
            {"records", std::move(records)},
            {"tags", std::move(tags)},
            {"vpcs", std::move(vpcs)}};
}

json to_json(const ChangeInfo& change) {
    return {{"comment", optional_json(change.comment)},
            {"id", change.id.text()},
            {"submitted", date_time::rfc3339(change.submitted)}};
}

RecordSet record_from_json(const json& value) {
    RecordSet record;
    record.name = DnsName::stored(text_member(value, "name"));
    // The kind is not compared with the list RecordType::parse accepts; any string is restored.
    record.kind = RecordType::stored(text_member(value, "kind"));
    record.set_identifier = optional_text(value, "set_identifier");
    record.weight = optional_integer(value, "weight");
    record.health_check_id = optional_text(value, "health_check_id");
    record.failover = optional_text(value, "failover");
    record.ttl = optional_integer(value, "ttl");
    record.values = texts_member(value, "values");
    if (const auto* alias = optional_member(value, "alias")) {
        // The values are matched to AliasTarget's fields by position, so their order here has to
        // follow its declaration.
        record.alias = AliasTarget{text_member(*alias, "hosted_zone_id"),
                                   DnsName::stored(text_member(*alias, "dns_name")),
                                   flag(*alias, "evaluate_target_health")};
    }
    return record;
}

HostedZone zone_from_json(const json& value) {
    HostedZone zone;
    zone.id = ZoneId::stored(text_member(value, "id"));
    zone.name = DnsName::stored(text_member(value, "name"));
    zone.caller_reference = text_member(value, "caller_reference");
    zone.comment = optional_text(value, "comment");
    zone.is_private = flag(value, "private");
    for (const auto& vpc : array_member(value, "vpcs")) {
        // Region comes first, then id. Both are strings, so swapping them would still compile.
        zone.vpcs.push_back({text_member(vpc, "region"), text_member(vpc, "id")});
    }
    zone.name_servers = texts_member(value, "name_servers");
    for (const auto& record : array_member(value, "records")) {
        zone.records.push_back(record_from_json(record));
    }
    for (const auto& tag : array_member(value, "tags")) {
        zone.tags.push_back({text_member(tag, "key"), text_member(tag, "value")});
    }
    // A document without `created`, or with null there, gives 0 instead of being refused.
    zone.created = optional_integer(value, "created").value_or(0);
    return zone;
}

ChangeInfo change_from_json(const json& value) {
    ChangeInfo change;
    change.id = ChangeId::stored(text_member(value, "id"));
    const auto submitted = date_time::parse_rfc3339_timestamp(text_member(value, "submitted"));
    if (!submitted) refuse("submitted is not a date-time");
    // The sum is taken in nanoseconds, the finer of the two units, so a fraction of a second in
    // the text is not cut off by the addition.
    change.submitted = date_time::Instant(std::chrono::seconds(submitted->seconds) +
                                          std::chrono::nanoseconds(submitted->nanos));
    change.comment = optional_text(value, "comment");
    return change;
}

}  // namespace quoravin::models::route53
