// The factory of Kinesis, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Streams in memory only; keeps services::kinesis::Kinesis, the writer of DynamoDB's Kinesis
// streaming destinations.
BuiltService kinesis(Build& build);

}  // namespace quoravin
