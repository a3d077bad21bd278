// The account's server certificates: records of `account_settings` under "server_certificate/"
// + name, holding the certificate body and chain as uploaded and the private key sealed under
// its own label and the record's id. The operations are methods of the IAM directory object;
// these are the names and views they share with the query API. Stateless, safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quoravin::services::iam::server_certificates {

// The start of the associated data with which private keys are sealed; the certificate's id
// follows it.
inline constexpr std::string_view label = "quoravin-iam-server-certificate:";
// The key prefix of the records in `account_settings`.
inline constexpr std::string_view key_prefix = "server_certificate/";
inline constexpr std::string_view kind = "server_certificate";
inline constexpr std::size_t account_limit = 20;

inline std::string key(std::string_view name) { return std::string(key_prefix) + std::string(name); }

// The record without its sealed private key: all that replies may show.
nlohmann::json public_view(const nlohmann::json& record);

}  // namespace quoravin::services::iam::server_certificates
