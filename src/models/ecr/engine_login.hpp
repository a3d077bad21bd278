// What the server and its credential helper for the container engine (docker-credential-quoravin,
// src/credential_helper/) agree on: the helper's name in a docker configuration's "credHelpers"
// (or "credsStore"), and the variables of the helper's environment that hold the registry
// password of one pull and, for a registry other than the server's own, its user. Constants
// only; safe anywhere.
#pragma once

#include <string_view>

namespace quoravin::models::ecr::engine_login {

inline constexpr std::string_view helper_name = "quoravin";
inline constexpr std::string_view helper_program = "docker-credential-quoravin";
inline constexpr std::string_view password_variable = "QUORAVIN_REGISTRY_PASSWORD";
// The registry user that the password goes with, unless `user_variable` names another.
inline constexpr std::string_view user = "AWS";
inline constexpr std::string_view user_variable = "QUORAVIN_REGISTRY_USER";

}  // namespace quoravin::models::ecr::engine_login
