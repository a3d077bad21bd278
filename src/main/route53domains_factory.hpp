// The factory of Route 53 Domains, in the one shape of main/factory.hpp, registered in
// main/services.cpp after Route 53, in whose hosted zones its domains are answered.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// The empty domain registry over Route 53's hosted zones, the shared clock and identifiers, and
// its endpoint. Keeps services::domains::registry::DomainRegistry. Throws Failure when Route 53
// is not built.
BuiltService route53domains(Build& build);

}  // namespace quoravin
