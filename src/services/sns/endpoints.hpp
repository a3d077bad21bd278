// Where an HTTP(S) subscription may be reached: the host of its endpoint must be an address
// literal of this host (127.0.0.0/8, ::1) or a name that the system's own names resolve, every
// address of it on this host; the host's resolver is never asked. Checked at Subscribe and again
// before every attempt, since a name's records may change. Pure function over the resolver
// handed in; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::invocation {
class Resolver;
}

namespace quoravin::services::sns {

// Why an endpoint is refused, in SNS's words.
inline constexpr std::string_view off_host_endpoint =
    "Invalid parameter: Endpoint Reason: HTTP(S) endpoints must be on 127.0.0.0/8 or ::1, "
    "directly or through the server's own names";

struct Reach {
    enum class Kind {
        reached,     // `addresses` hold the host's addresses, all on this host
        off_host,    // the host is, or its name resolves to, an address elsewhere
        unresolved,  // a name the system's own names do not answer (or no URL host at all)
    } kind = Kind::unresolved;
    std::vector<std::string> addresses;
    // What was found, for the log: the address elsewhere or the resolver's failure.
    std::string detail;
};

// The reach of `endpoint` (an absolute http or https URL); `names` null resolves no name.
Reach endpoint_reach(std::string_view endpoint, const invocation::Resolver* names);

}  // namespace quoravin::services::sns
