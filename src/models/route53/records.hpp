// The records of Route 53 hosted zones: record sets with their alias targets, VPCs, the zone
// itself, change records and the inputs and pages of the zone operations. Plain values; safe to
// copy and to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "models/route53/names.hpp"
#include "models/tag.hpp"

namespace quoravin::models::route53 {

using tag::Tag;

struct Vpc {
    std::string region;  // as the client sent it
    std::string id;

    bool operator==(const Vpc&) const = default;
};

struct AliasTarget {
    std::string hosted_zone_id;  // as the client sent it
    DnsName dns_name;
    bool evaluate_target_health = false;

    bool operator==(const AliasTarget&) const = default;
};

// One resource record set; equal only when all nine members are (values in order).
struct RecordSet {
    DnsName name;
    RecordType kind;
    std::optional<std::string> set_identifier;
    std::optional<std::int64_t> weight;
    std::optional<std::string> health_check_id;
    std::optional<std::string> failover;
    std::optional<std::int64_t> ttl;
    std::vector<std::string> values;
    std::optional<AliasTarget> alias;

    bool operator==(const RecordSet&) const = default;
};

struct ChangeInfo {
    ChangeId id;
    date_time::Instant submitted;
    std::optional<std::string> comment;

    bool operator==(const ChangeInfo&) const = default;
};

struct HostedZone {
    ZoneId id;
    DnsName name;
    std::string caller_reference;
    std::optional<std::string> comment;
    bool is_private = false;  // "private" in the document
    std::vector<Vpc> vpcs;
    std::vector<std::string> name_servers;
    // In key order; the apex SOA and NS sets among them.
    std::vector<RecordSet> records;
    std::vector<Tag> tags;
    // When it was made, in milliseconds since the epoch ("created"; 0 when stored without it):
    // of two public zones of one name, the older answers.
    std::int64_t created = 0;

    bool operator==(const HostedZone&) const = default;
};

struct Change {
    ChangeAction action = ChangeAction::Create;
    RecordSet record;
};

struct ChangeBatch {
    std::vector<Change> changes;
    std::optional<std::string> comment;
};

struct NewHostedZone {
    DnsName name;
    std::string caller_reference;
    std::optional<std::string> comment;
    std::optional<Vpc> vpc;
    bool is_private = false;  // PrivateZone as sent
};

struct CreatedZone {
    HostedZone zone;
    ChangeInfo change;
};

// One page of a zone listing; `next` is the first zone that did not fit.
struct ZonePage {
    std::vector<HostedZone> zones;
    std::optional<HostedZone> next;
};

// One page of a record-set listing, in key order; `next` is the first set that did not fit.
struct RecordPage {
    std::vector<RecordSet> records;
    std::optional<RecordSet> next;
};

// Where a record listing begins; without `name` at the first set (the others unread).
struct RecordStart {
    std::optional<DnsName> name;
    std::optional<RecordType> kind;
    std::optional<std::string> set_identifier;
};

}  // namespace quoravin::models::route53
