// The operations the Route 53 Domains endpoint answers. The operation inventory of the registry
// is generated from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::route53domains::operations {

inline constexpr std::string_view service = "route53domains";
inline constexpr std::array names{
    std::string_view("CheckDomainAvailability"), std::string_view("RegisterDomain"),
    std::string_view("GetDomainDetail"),         std::string_view("ListDomains"),
    std::string_view("ListOperations"),          std::string_view("GetOperationDetail"),
    std::string_view("UpdateDomainNameservers"), std::string_view("DeleteDomain"),
    std::string_view("EnableDomainAutoRenew"),   std::string_view("DisableDomainAutoRenew")};

// The fixed texts of the emulated registrar in domain details.
inline constexpr std::string_view registrar_name = "quoravin";
inline constexpr std::string_view who_is_server = "whois.quoravin.internal";
inline constexpr std::string_view registrar_url = "https://registrar.quoravin.internal";

}  // namespace quoravin::routes::route53domains::operations
