// The IAM enforcement mode of the configuration: how strictly requests are held to the IAM
// policies. A plain enumeration, copied freely and safe to share between threads.
#pragma once

#include <string_view>

namespace quoravin::models::config {

enum class IamEnforcement { Off, Record, IamOnly, All };

// The names of the modes as written in the configuration ("off", "record", "iam-only", "all").
std::string_view to_string(IamEnforcement mode);

}  // namespace quoravin::models::config
