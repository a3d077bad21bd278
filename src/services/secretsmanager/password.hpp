// GetRandomPassword: a password drawn from the character classes a request chooses, every draw
// from OpenSSL's cryptographic generator, unbiased, and shuffled. The password is never logged.
// A pure function of its request and the generator; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "services/secretsmanager/requests.hpp"

namespace quoravin::services::secretsmanager {

// The reply {"RandomPassword": ...} to `request`, its members read in the order PasswordLength,
// ExcludeCharacters, ExcludeLowercase, ExcludeUppercase, ExcludeNumbers, ExcludePunctuation,
// IncludeSpace, RequireEachIncludedType (each raising its refusal). Throws
// "InvalidParameterException" (400) "Password constraints cannot be satisfied", "Password
// constraints leave no characters"; and "InternalFailure" when the generator fails.
nlohmann::json random_password(const GetRandomPassword& request);

}  // namespace quoravin::services::secretsmanager
