// The factories of the services not built yet, in the one shape of main/factory.hpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Services not built yet: each judges its settings in its place, so that a wrong one stops the
// start; none gives an endpoint.
BuiltService ses(Build& build), route53(Build& build);

}  // namespace quoravin
