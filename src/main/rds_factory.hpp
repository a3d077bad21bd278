// The RDS factory: database instances as containers of the local engine, in memory only.
// A pure function of the start.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// RDS over the `docker` program of the configuration, its servers probed for 2 s at a time;
// keeps services::rds::service::Rds. What a killed run left (containers and volumes labelled
// with this installation's owner) is removed in the background while creations wait; at the
// stop, once the calls have drained, every container and volume of ours goes within the grace.
BuiltService rds(Build& build);

}  // namespace quoravin
