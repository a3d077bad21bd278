// Console passwords: the account password policy, the rules a password must satisfy, and the
// Argon2id hashes (PHC strings) that are all a login profile keeps of a password. Pure functions
// apart from hash_password, which draws its salt from the given source; safe from any thread.
// At most two Argon2 runs go on at a time in the process, whoever asks.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::credentials {

class SecretSource;

// The account setting that holds the stored policy.
inline constexpr const char* password_policy_key = "password_policy";

// The ten members of a stored policy at their defaults.
nlohmann::json default_policy();
// What governs passwords while no policy is stored: the defaults with a minimum length of 8 and
// "minimum_types" 3 (of capital letters, small letters, digits and symbols).
nlohmann::json unset_policy();
// The stored policy of `state`, else unset_policy().
nlohmann::json effective_policy(const catalog::IamState& state);
// The whole policy to store for the fields of an update (absent fields take their defaults).
// Throws InvalidInput or ValidationError (400) for the first bad member in byte order.
nlohmann::json checked_policy(const nlohmann::json& fields);

// Throws "PasswordPolicyViolation" (400) when `password` breaks `policy`.
void enforce_password(const nlohmann::json& policy, std::string_view password);

// A new Argon2id hash of `password` (v=19, m=19456, t=2, p=1, 16-byte salt, 32-byte output) as a
// PHC string. Throws the source's error or InternalFailure.
std::string hash_password(const SecretSource& source, std::string_view password);
// True exactly when `hash` is a PHC string of argon2d, argon2i or argon2id (version 16 or 19,
// 19 when absent) made from `password`. Anything unreadable is false.
bool verify_hash(std::string_view hash, std::string_view password);

}  // namespace quoravin::services::iam::credentials
