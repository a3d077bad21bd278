// The local regional configuration (`s3.regional`): which Outposts the installation declares and
// the local route of each region, with the text checks every regional path uses. A local route
// ("http://" + literal IP + ":" + port) is the address of a process whose answering stands for
// its Outpost or region being online. Pure functions without state, safe from any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "models/config/local_regional_config.hpp"
#include "models/error.hpp"
#include "services/s3control/forward.hpp"

namespace quoravin::services::s3control::regional {

using models::config::LocalOutpost;
using models::config::LocalRegionalConfig;
using models::config::LocalRoute;

// An IPv4 or IPv6 socket address (address and port).
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// The socket address of a local route. "InvalidRequest" (400): "Local route requires http:// and
// a literal IP with port", "Local route must have no path or credentials", "Local route requires
// a literal IP with port", "Invalid local route address" (unspecified, multicast, port 0).
SocketAddress endpoint_address(std::string_view route);

// (network address, mask) of a canonical IPv4 CIDR ("11.1.0.0/16" → 11.1.0.0, 255.255.0.0).
// "InvalidRequest" (400): "Local Outposts requires an IPv4 CIDR", "Invalid IPv4 CIDR", "CIDR
// must be a canonical network address".
std::pair<std::uint32_t, std::uint32_t> cidr(std::string_view text);

// Whether the peer address lies inside the CIDR; an IPv4-mapped IPv6 peer counts as its IPv4
// address, any other IPv6 peer is outside. Throws `cidr`'s errors, and "AccessDenied" (403)
// "Access denied" for a peer that is no IP address.
bool peer_allowed(std::string_view cidr_text, std::string_view peer);

// Whether `id` has the form of an Outpost identifier: "op-" and 17 hexadecimal digits.
bool outpost_id(std::string_view id);

// Checks a configuration before it is installed: the regions first, then the Outposts in key
// order; the first failure is thrown as "InvalidRequest" (400) naming the member's key path and
// what it accepts ("s3.regional.outposts.op-….vpc_id must be an id beginning \"vpc-\"", or the
// route's and CIDR's own errors after "s3.regional.regions.eu-west-1.origin: ").
void check(const LocalRegionalConfig& config);

}  // namespace quoravin::services::s3control::regional
