// The records of the domain registry: a registered domain with its contacts and name servers,
// the registration as requested, the operations it records, and the filters and pages of its
// listings. Plain values that copy freely; DomainName::parse is a pure function.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/text_value.hpp"

namespace quoravin::models::domains {

// A registry date: the clock's time, to its precision.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// A second-level domain name in lower case: two labels, no trailing dot.
class DomainName : public TextValue<DomainName> {
  public:
    // Trims white space and every trailing ".", lowers ASCII letters, and requires two labels of
    // 1 to 63 letters, digits and "-", neither beginning nor ending with "-". Throws AwsError
    // "InvalidInput" (400) "Domain name <input> is invalid: expected a second-level name such as
    // example.com", quoting the input unchanged.
    static DomainName parse(std::string_view input);
};

// The TLD check: "UnsupportedTLD" (400) "TLD .<tld> is not supported." unless the text after the
// last "." is one of the registrar's TLDs.
void supported(std::string_view name);

struct ExtraParam {
    std::string name;
    std::string value;
    bool operator==(const ExtraParam&) const = default;
};

// A contact, stored as given: every member optional, none validated.
struct ContactDetail {
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> contact_type;
    std::optional<std::string> organization_name;
    std::optional<std::string> address_line1;
    std::optional<std::string> address_line2;
    std::optional<std::string> city;
    std::optional<std::string> state;
    std::optional<std::string> country_code;
    std::optional<std::string> zip_code;
    std::optional<std::string> phone_number;
    std::optional<std::string> email;
    std::optional<std::string> fax;
    std::optional<std::vector<ExtraParam>> extra_params;
    bool operator==(const ContactDetail&) const = default;
};

struct Contacts {
    ContactDetail admin;
    ContactDetail registrant;
    ContactDetail tech;
    std::optional<ContactDetail> billing;
    bool operator==(const Contacts&) const = default;
};

struct Nameserver {
    std::string name;
    std::vector<std::string> glue_ips;
    bool operator==(const Nameserver&) const = default;
};

struct Domain {
    DomainName name;
    std::vector<Nameserver> nameservers;
    Contacts contacts;
    bool admin_privacy = true;
    bool registrant_privacy = true;
    bool tech_privacy = true;
    bool billing_privacy = true;
    Instant creation_date;
    Instant updated_date;
    Instant expiration_date;
    bool auto_renew = true;
};

// A registration as the request layer delivers it; the range of `duration_in_years` is the
// registry's to check.
struct NewDomain {
    DomainName name;
    Contacts contacts;
    bool admin_privacy = true;
    bool registrant_privacy = true;
    bool tech_privacy = true;
    bool billing_privacy = true;
    std::uint32_t duration_in_years = 1;
    bool auto_renew = true;
};

enum class OperationType { RegisterDomain, DeleteDomain, UpdateNameserver };

// "REGISTER_DOMAIN", "DELETE_DOMAIN", "UPDATE_NAMESERVER".
std::string_view type_text(OperationType type);

// A recorded operation; every one has succeeded.
struct Operation {
    std::string operation_id;
    DomainName domain_name;
    Instant submitted_date;
    OperationType operation_type = OperationType::RegisterDomain;
};

// What a listing of operations keeps: empty lists keep every status or type; the bound is in
// whole seconds since the epoch.
struct OperationFilter {
    std::vector<std::string> statuses;
    std::vector<std::string> types;
    std::optional<std::int64_t> submitted_since;
};

struct DomainPage {
    std::vector<Domain> domains;
    std::optional<std::string> next_page_marker;
};

struct OperationPage {
    std::vector<Operation> operations;
    std::optional<std::string> next_page_marker;
};

// Whole seconds since the epoch, the sub-second part dropped (toward the past).
std::int64_t epoch_seconds(Instant instant);

// `start` advanced by `months` calendar months, the time of day kept and the day of the month
// limited to the target month's last; none when the result cannot be represented.
std::optional<Instant> add_months(Instant start, std::int64_t months);

// Whether `seconds` since the epoch is a date of the calendar range (years -262144 to 262143).
bool within_calendar(std::int64_t seconds);

}  // namespace quoravin::models::domains
