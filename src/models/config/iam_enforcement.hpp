// The IAM enforcement mode of the configuration: how strictly requests are held to the IAM
// policies. A plain enumeration, copied freely and safe to share between threads.
#pragma once

#include <string_view>

#include "models/enum_words.hpp"

namespace quoravin::models::config {

enum class IamEnforcement { Off, Record, IamOnly, All };

// The names of the modes as written in the configuration, in the order of the modes.
inline constexpr EnumWords<4> enforcement_names = {"off", "record", "iam-only", "all"};

// The name of the mode as written in the configuration.
std::string_view to_string(IamEnforcement mode);

}  // namespace quoravin::models::config
