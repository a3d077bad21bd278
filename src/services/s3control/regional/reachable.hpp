// The probe of a local route: whether the process that stands for an Outpost or a region answers
// a TCP connection within 300 milliseconds. Blocking on the calling thread; holds no lock.
#pragma once

#include <string_view>

namespace quoravin::services::s3control::regional {

// Throws `endpoint_address`'s errors for a route that is no local route, and "ServiceUnavailable"
// (503) "Configured local route is not reachable" when its connection is refused, unreachable
// or not made within 300 ms. A connection made is reset at once; nothing is sent on it. Within
// one request context (services/context) a route is probed once; its outcome is reused.
void reachable(std::string_view route);

}  // namespace quoravin::services::s3control::regional
