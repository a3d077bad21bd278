// The refusals that every part of the IAM directory shares for a missing or a duplicate entity.
// Plain functions; safe from any thread.
#pragma once

#include <string_view>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"

namespace quoravin::services::iam::directory {

// "NoSuchEntity" (404): "The <kind> with name <name> cannot be found."
AwsError no_such(std::string_view kind, std::string_view name);
// "EntityAlreadyExists" (409): "<kind> with name <name> already exists."
AwsError entity_exists(std::string_view kind, std::string_view name);

// The rules of a member read back from a stored record: one of another type reads as absent.
inline constexpr models::aws::json_members::Rules stored_members{
    .wrong_type = models::aws::json_members::Rules::WrongType::absent};

}  // namespace quoravin::services::iam::directory
