// For unit tests below main/ whose cases need the shipped services' rules (their descriptors'
// IAM rows, decisions and flags) known, as the server makes them known at start. A builder, as
// the directory's test support is: code under services/ reaches main/ only through here.
#pragma once

#include "main/services.hpp"

namespace quoravin::test_support {

inline void know_shipped_services() { know_services(); }

}  // namespace quoravin::test_support
