// Reading a state machine definition text into the model of asl.hpp (Definition::parse, defined
// here): the eight state types, their data-flow members, Retry and Catch, and four kinds of Task
// resource; members it does not read are ignored. A pure function of the text, safe from any
// thread.
#pragma once

#include <stdexcept>

#include "services/states/asl.hpp"
#include "services/states/timestamp.hpp"

namespace quoravin::services::states::definition {

// A definition that is refused; what() is the one message of the first fault found, in the
// order states are read (by name, in byte order), such as "State 'A' must have exactly one of
// Next or End". The caller adds its own error code around it.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace quoravin::services::states::definition
