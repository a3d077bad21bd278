// The toy service's factory, in the one shape of main/factory.hpp: the service over its catalog
// "toy" and the change log beside it, loaded once the server answers, with its endpoint. Runs
// once, during assembly.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Keeps services::toy::Toy. Throws Failure with the text that ends the start.
BuiltService toy(Build& build);

}  // namespace quoravin
