// The factory of ELBv2, in the one shape of main/factory.hpp, registered in main/services.cpp
// after EC2, whose VPCs and subnets its load balancers and target groups read.
#pragma once

#include <memory>

#include "main/factory.hpp"

namespace quoravin::services::invocation {
class CertificateSource;
}

namespace quoravin {

// Its HTTP listeners on the port of the configured listen address; an invalid one, or an invalid
// QUORAVIN_TLS_LISTEN, ends the start (the listen address is judged first). Everything lives in
// memory, so there is nothing to load. Takes EC2; keeps services::elbv2::Elbv2 and its endpoint;
// names the certificates of TLS server names that name balancers with HTTPS listeners.
// Throws Failure with the text that ends the start.
BuiltService elbv2(Build& build);

// The ELBv2 endpoint once more, for the balancers' own traffic ("alb"); takes the endpoint the
// ELBv2 factory kept.
BuiltService alb(Build& build);

// For a registration after ELBv2's that provides the certificates of HTTPS listeners: when
// QUORAVIN_TLS_LISTEN names a TLS listener, the kept Elbv2 makes HTTPS listeners on its port with
// certificates of `source`; without one it makes none and `source` is not used. Throws Failure
// when ELBv2 is not built yet.
void provide_certificates(Build& build,
                          std::shared_ptr<services::invocation::CertificateSource> source);

}  // namespace quoravin
