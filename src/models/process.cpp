/*
 * Writes a ProcessId to a stream as its bare number.
 */
#include "models/process.hpp"

#include <ostream>

namespace quoravin::models::process {

std::ostream& operator<<(std::ostream& out, ProcessId pid) { return out << pid.value; }

}  // namespace quoravin::models::process
