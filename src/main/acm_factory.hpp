// The factory of the certificate manager, in the one shape of main/factory.hpp, registered in
// main/services.cpp after Route 53, whose hosted zones validate its certificates, and after ELBv2
// and API Gateway, which present them.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// The workspace "acm" in the data directory, the openssl backend over it, the manager on the
// sealed "acm" catalog (loading once the server answers) and its endpoint; the reconciliation
// every 60 s; the references of load balancers and custom domain names dropped once it has loaded.
// ELBv2's HTTPS listeners and API Gateway's custom domain names take their certificates from it
// when QUORAVIN_TLS_LISTEN names a TLS listener, and the HTTPS listener their material. Keeps
// services::acm::CertificateManager. Throws Failure with the text that ends the
// start (no openssl, a workspace that cannot be made, an unsealed store).
BuiltService acm(Build& build);

}  // namespace quoravin
