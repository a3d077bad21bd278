// The factory of the certificate manager, in the one shape of main/factory.hpp, registered in
// main/services.cpp after Route 53, whose hosted zones validate its certificates.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// The workspace "acm" in the data directory, the openssl backend over it, the manager on the
// sealed "acm" catalog (loading once the server answers) and its endpoint; the reconciliation
// every 60 s. Keeps services::acm::CertificateManager. Throws Failure with the text that ends the
// start (no openssl, a workspace that cannot be made, an unsealed store).
BuiltService acm(Build& build);

}  // namespace quoravin
