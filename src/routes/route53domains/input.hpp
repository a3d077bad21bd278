// The input records of the Route 53 Domains operations, each read from a whole request body by
// the system's JSON reader. Members match by exact name; members a record does not list are
// skipped; a member given twice, a missing required member, a value of the wrong type or
// anything after the object is refused with "InvalidInput" (400) "Invalid request: <fault> at
// line L column C". Plain values and pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/domains/records.hpp"

namespace quoravin::routes::route53domains::input {

struct PageInput {
    std::optional<std::uint64_t> max_items;
    std::optional<std::string> marker;
};

struct DomainInput {
    std::string domain_name;
};

struct OperationInput {
    std::string operation_id;
};

struct OperationsInput {
    std::optional<std::vector<std::string>> type;
    std::optional<std::uint64_t> max_items;
    std::optional<std::string> marker;
    // A JSON number, integer or fractional, in seconds since the epoch.
    std::optional<nlohmann::json> submitted_since;
    std::optional<std::vector<std::string>> status;

    // The filter of the listing: the bound truncated toward zero to whole seconds (saturating),
    // "InvalidInput" "SubmittedSince <v> is out of range" beyond the calendar.
    models::domains::OperationFilter filter() const;
};

struct NameserversInput {
    std::string domain_name;
    std::vector<models::domains::Nameserver> nameservers;
};

struct RegisterInput {
    std::string domain_name;
    std::uint32_t duration_in_years = 0;
    std::optional<bool> auto_renew;
    models::domains::ContactDetail admin_contact;
    models::domains::ContactDetail registrant_contact;
    models::domains::ContactDetail tech_contact;
    std::optional<models::domains::ContactDetail> billing_contact;
    std::optional<bool> privacy_protect_admin_contact;
    std::optional<bool> privacy_protect_registrant_contact;
    std::optional<bool> privacy_protect_tech_contact;
    std::optional<bool> privacy_protect_billing_contact;

    // The registration: the name parsed (its error first), absent flags true.
    models::domains::NewDomain into_new_domain() const;
};

// Reads the record `Record` from `body`; throws the "InvalidInput" error above.
template <class Record>
Record decode(std::string_view body);

template <>
PageInput decode<PageInput>(std::string_view body);
template <>
DomainInput decode<DomainInput>(std::string_view body);
template <>
OperationInput decode<OperationInput>(std::string_view body);
template <>
OperationsInput decode<OperationsInput>(std::string_view body);
template <>
NameserversInput decode<NameserversInput>(std::string_view body);
template <>
RegisterInput decode<RegisterInput>(std::string_view body);

}  // namespace quoravin::routes::route53domains::input
