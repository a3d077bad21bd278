// The full Unicode lower-case mapping (root locale, Final_Sigma included), shared by the case
// rules of SNS filter policies and EventBridge event patterns. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models {

// The lower-case form of a UTF-8 text; ill-formed bytes become U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace quoravin::models
