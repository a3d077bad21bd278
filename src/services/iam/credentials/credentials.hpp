// The long-term credentials of IAM users (access keys, SSH public keys, signing certificates,
// service-specific credentials) as records of the IAM state's `credentials` collection, keyed by
// id and tagged by `kind`. These are the checks shared by every kind: the duplicate rule, the
// owner-scoped lookup and the public view that replies may show. The operations that change
// the collection are methods of the IAM directory object. Stateless functions, safe from any
// thread; the state ones run under the catalog's lock.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::credentials {

// Per-user limits on the records of one kind (for "service", of one service).
inline constexpr std::size_t access_key_limit = 2;
inline constexpr std::size_t service_credential_limit = 2;

// The id of a new credential: `prefix` then 16 characters of "A"-"Z" and "2"-"7", each from
// the low five bits of one byte of `source`. Throws the source's AwsError.
std::string credential_id(const class SecretSource& source, std::string_view prefix);

// For "ssh" and "certificate" records only: refuses a record whose fingerprint is already
// stored for the same kind (for "ssh" also the same user): "DuplicateSSHPublicKey" (400),
// "DuplicateCertificate" (409).
void check_duplicate(const catalog::IamState& state, const models::iam::Credential& record);

// The stored record under `id` when it is of `kind` and owned by `user_name`; otherwise
// NoSuchEntity for the kind "credential" and the id, so another user's record and a missing one
// look the same.
const models::iam::Credential& credential(const catalog::CredentialSection& credentials,
                                          std::string_view user_name, std::string_view kind,
                                          std::string_view id);

// The record's stored form without its secret and password hashes.
nlohmann::json public_view(const models::iam::Credential& record);

// "Active" or "Inactive", else "ValidationError" (400).
void check_status(std::string_view status);

}  // namespace quoravin::services::iam::credentials
