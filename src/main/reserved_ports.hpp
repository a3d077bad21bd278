// The ports of this host that the server itself listens on, which workloads (ECS host ports,
// RDS instance ports) may not take: the HTTP and TLS listeners, DNS, SMTP, and the ECR
// registry's public port. Read once at assembly on the start thread.
#pragma once

#include <cstdint>
#include <set>

#include "main/factory.hpp"

namespace quoravin {

// The server's own ports as its configuration and environment name them; a port of 0 (a free
// one the kernel picks) is left out.
std::set<std::uint16_t> reserved_ports(Build& build);

}  // namespace quoravin
