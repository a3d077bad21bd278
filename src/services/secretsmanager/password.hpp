// GetRandomPassword: a password drawn from the character classes a request chooses, every draw
// from OpenSSL's cryptographic generator, unbiased, and shuffled. The password is never logged.
// A pure function of its request and the generator; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace quoravin::services::secretsmanager {

// The reply {"RandomPassword": ...} to the request body `body` (PasswordLength,
// ExcludeCharacters, ExcludeLowercase, ExcludeUppercase, ExcludeNumbers, ExcludePunctuation,
// IncludeSpace, RequireEachIncludedType, read in that order). Throws
// "InvalidParameterException" (400): "PasswordLength must be an integer", "PasswordLength must
// be 1 to 4096", "ExcludeCharacters must be a string", "<member> must be a boolean", "Password
// constraints cannot be satisfied", "Password constraints leave no characters"; and
// "InternalFailure" when the generator fails.
nlohmann::json random_password(const nlohmann::json& body);

}  // namespace quoravin::services::secretsmanager
