// The factory of Route 53, in the one shape of main/factory.hpp, registered in main/services.cpp
// after ELBv2, CloudWatch and API Gateway, which it links to its hosted zones.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// The hosted zones on the "route53" catalog, loading once the server answers, and their endpoint.
// Judges QUORAVIN_ROUTE53_METRICS; gives the DNS socket of the configuration's "dns" section,
// whose authority answers nothing yet. Keeps services::route53::zones::HostedZones for the
// services built after it; hands the balancers the public zones and takes their alias-health
// verdicts, both held weakly. Throws Failure with the text that ends the start.
BuiltService route53(Build& build);

}  // namespace quoravin
