// The value types of Route 53 names: the normalised DNS name every lookup compares, the zone and
// change identifiers, the record types and change actions the zones accept. Plain values; safe to
// copy and to share read-only between threads.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "models/text_value.hpp"

namespace quoravin::models::route53 {

// The internal name-server domain: the four name servers and the SOA mailbox of every zone.
inline constexpr std::string_view name_server_domain = "ns.quoravin.internal";
// The host of the Location that a created zone's reply names.
inline constexpr std::string_view location_host = "route53.amazonaws.com";

// A DNS name in normal form: ASCII letters in lower case, each "*" held as "\052", labels of 1 to
// 63 bytes, 1 to 253 bytes before its one trailing dot.
class DnsName : public TextValue<DnsName> {
  public:
    DnsName() = default;
    // Trims white space, drops trailing dots, lowers ASCII letters and writes "*" as "\052".
    // Throws AwsError "InvalidDomainName" (400) "<input> is not a valid DNS name" for an empty
    // name, an empty or too long label, a name too long, or a byte 0x00-0x1F or 0x7F.
    static DnsName parse(std::string_view input);
    // A name kept as it stands (a stored name): no check, no normalisation.
    using TextValue::stored;

    // Whether this is `zone` or lies below it.
    bool within(const DnsName& zone) const;
    // The labels from the top of the tree down: "api.alpha.net." gives net, alpha, api.
    std::vector<std::string> labels() const;
};

// The labels of a name text, top of the tree first (every trailing "." dropped first).
std::vector<std::string> labels_of(std::string_view name);

// A hosted-zone identifier without "/hostedzone/"; any text.
class ZoneId : public TextValue<ZoneId> {
  public:
    ZoneId() = default;
    // Drops "/hostedzone/" from the start as often as it stands there; never fails.
    static ZoneId parse(std::string_view input);
    using TextValue::stored;
};

// A change identifier without "/change/".
class ChangeId : public TextValue<ChangeId> {
  public:
    ChangeId() = default;
    // Drops "/change/" from the start as often as it stands there; never fails.
    static ChangeId parse(std::string_view input);
    using TextValue::stored;
};

// One of "A", "AAAA", "CAA", "CNAME", "MX", "NS", "PTR", "SOA", "SRV", "TXT".
class RecordType : public TextValue<RecordType> {
  public:
    RecordType() = default;
    // Case-sensitive; another text: AwsError "InvalidInput" (400) "Invalid request: unsupported
    // record type '<input>'".
    static RecordType parse(std::string_view input);
    using TextValue::stored;
};

enum class ChangeAction { Create, Delete, Upsert };

// "CREATE", "DELETE", "UPSERT"; another text: AwsError "InvalidInput" (400) "Invalid request:
// unknown change action '<input>'".
ChangeAction parse_change_action(std::string_view input);
std::string_view action_text(ChangeAction action);

}  // namespace quoravin::models::route53
