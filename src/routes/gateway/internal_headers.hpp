// The emulator's internal request headers: facts that only the gateway and the services behind it
// may state about a request (the verified caller, the peer address, S3 access points …). Their
// names begin with "x-quoravin-"; a client's copies are removed before anything reads them.
// Constants and a stateless function, safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quoravin::routes::gateway {

inline constexpr std::string_view internal_header_prefix = "x-quoravin-";
// The one internal header that clients send on purpose: the region they work from.
inline constexpr std::string_view source_region_header = "x-quoravin-source-region";

inline constexpr std::string_view verified_arn_header = "x-quoravin-verified-arn";
inline constexpr std::string_view verified_user_header = "x-quoravin-verified-user";
inline constexpr std::string_view verified_access_key_header = "x-quoravin-verified-access-key";
inline constexpr std::string_view peer_ip_header = "x-quoravin-peer-ip";
// Set on the gateway's outcome copy of an S3 request only, never on a dispatched request.
inline constexpr std::string_view outcome_operation_header = "x-quoravin-outcome-operation";

// True for a lower-case header name that a client may not send.
bool internal_header(std::string_view lower_name);

// Removes every header whose lower-case name begins with "x-quoravin-", except the source-region
// header. Every such name, not only those the gateway sets itself: services trust many of them
// (stored S3 facts among them), and a client must never be able to assert one.
void strip_internal_headers(std::map<std::string, std::string, std::less<>>& headers);

}  // namespace quoravin::routes::gateway
