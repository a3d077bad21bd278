/*
 * Reduces a record set and the start of a listing to the same three-part key, so the two can be
 * compared directly. Value checks hand back the refusal as text instead of throwing. The apex sets
 * are built from the list that name_servers returns, so a new zone names the same servers.
 */
#include "services/route53/records.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace quoravin::services::route53::records {
namespace {

using models::route53::RecordType;

// inet_pton returns 1 just for a complete address of the family. The 16 bytes hold an IPv6
// address, the larger of the two.
bool address_of(int family, const std::string& value) {
    unsigned char buffer[16];
    return inet_pton(family, value.c_str(), buffer) == 1;
}

bool mx_value(const std::string& value) {
    std::istringstream parts(value);
    std::string preference;
    std::string exchanger;
    std::string extra;
    // Exactly two fields may be there: "10 mail.example.com" passes, "10" and "10 a b" do not.
    if (!(parts >> preference >> exchanger) || (parts >> extra)) return false;
    std::string_view digits = preference;
    // One plus sign is allowed, so "+10" reads as 10, while "++10" fails the digit check below.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 5) return false;
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    // The five-digit limit above keeps stoul from overflowing; 65536 gets this far and is refused
    // here.
    return std::stoul(std::string(digits)) <= 65535;
}

RecordSet apex(const DnsName& zone, const char* kind, std::int64_t ttl,
               std::vector<std::string> values) {
    RecordSet record;
    record.name = zone;
    record.kind = RecordType::stored(kind);
    record.ttl = ttl;
    record.values = std::move(values);
    return record;
}

}  // namespace

Key key(const RecordSet& record) {
    return {record.name.labels(), record.kind.text(), record.set_identifier.value_or("")};
}

// A start without a type gets the empty type text, which sorts first, so the listing begins at the
// name's first set. A type given without a name is ignored.
Key start_key(const RecordStart& start) {
    if (!start.name) return {};
    return {start.name->labels(), start.kind ? start.kind->text() : std::string(),
            start.set_identifier.value_or("")};
}

bool at_or_after(const RecordSet& record, const RecordStart& start) {
    return !start.name || key(record) >= start_key(start);
}

// CNAME is checked for its count alone, and types not named here pass. Checking stops at the first
// bad value.
std::optional<std::string> check_values(const RecordSet& record) {
    if (record.alias) return std::nullopt;
    const auto& kind = record.kind.text();
    if (kind == "CNAME") {
        if (record.values.size() > 1) {
            return "RRSet of type CNAME with DNS name " + record.name.text() +
                   " has more than one resource record";
        }
        return std::nullopt;
    }
    for (const auto& value : record.values) {
        if (kind == "A" && !address_of(AF_INET, value)) {
            return "ARRDATAIllegalIPv4Address: Value is not a valid IPv4 address encountered "
                   "with '" +
                   value + "'";
        }
        if (kind == "AAAA" && !address_of(AF_INET6, value)) {
            return "AAAARRDATAIllegalIPv6Address: Value is not a valid IPv6 address encountered "
                   "with '" +
                   value + "'";
        }
        if (kind == "MX" && !mx_value(value)) {
            return "MXRRDATAIncorrectFormat: Value is not a valid MX record encountered with '" +
                   value + "'";
        }
    }
    return std::nullopt;
}

std::vector<std::string> name_servers() {
    std::vector<std::string> servers;
    for (int n = 1; n <= 4; ++n) {
        servers.push_back("ns-" + std::to_string(n) + "." +
                          std::string(models::route53::name_server_domain));
    }
    return servers;
}

std::vector<RecordSet> apex_records(const DnsName& zone) {
    std::vector<std::string> ns;
    for (const auto& server : name_servers()) ns.push_back(server + ".");
    const std::string domain(models::route53::name_server_domain);
    // Both sets share their labels, so the type text decides the order: "NS" before "SOA".
    return {apex(zone, "NS", 172800, std::move(ns)),
            apex(zone, "SOA", 900,
                 {"ns-1." + domain + ". hostmaster." + domain + ". 1 7200 900 1209600 86400"})};
}

std::string descriptor(const RecordSet& record) {
    std::string text = "[name='" + record.name.text() + "', type='" + record.kind.text() + "'";
    if (record.set_identifier) text += ", set-identifier='" + *record.set_identifier + "'";
    return text + "]";
}

}  // namespace quoravin::services::route53::records
