// Federation provider records: the OIDC and SAML providers the account trusts, each a JSON
// record under its ARN in the IAM state's `providers` section. The shared checks and lookups of
// every provider operation, the OIDC validators (oidc.cpp) and the SAML metadata reader
// (saml.cpp); the operations themselves are the IAM directory's (Iam::create_oidc …). Stateless
// functions; the lookups run on a state held inside an IAM catalog read or transaction.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/tag.hpp"
#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::providers {

using models::tag::Tag;

// At most this many providers of each kind.
inline constexpr std::size_t max_per_kind = 100;

// An IAM ARN of twelve digits for its account and "<kind>-provider/<something>" for its
// resource, at most 2,048 bytes; the account is not compared with ours. Else "InvalidInput" (400)
// "Invalid IAM provider ARN".
void validate_arn(std::string_view kind, std::string_view arn);

// The record of `kind` under exactly `arn`; a missing one or one of the other kind is
// "NoSuchEntity" (404) "The provider with name <arn> cannot be found.".
const nlohmann::json& lookup(const catalog::IamState& state, std::string_view kind,
                             std::string_view arn);
// The same, open for change in the working state of a transaction.
nlohmann::json& lookup_mut(catalog::IamState& state, std::string_view kind, std::string_view arn);

// The tags checked (validation::validate_tags) and stably sorted by key.
std::vector<Tag> sorted_tags(std::vector<Tag> tags);

// The record's "tags" as tags; a missing or unreadable member is no tags.
std::vector<Tag> stored_tags(const nlohmann::json& record);
// The stored form of tags: [{"key", "value"}, …].
nlohmann::json tags_json(const std::vector<Tag>& tags);

// The texts of a record's array member; a missing member or non-array reads as empty and
// entries that are not text are dropped.
std::vector<std::string> text_list(const nlohmann::json& record, std::string_view member);

// OIDC issuers.

// The normalised issuer of an https URL: host, then the path unless it is just "/". Refuses an
// unparseable text ("Invalid OIDC URL") and one that breaks the issuer rules ("OIDC URL must use
// HTTPS without credentials, port, query or fragment"), both "InvalidInput" (400).
std::string validate_url(std::string_view url);

// At most 100 IDs ("LimitExceeded" (409) "OIDC client ID limit exceeded", tested first), each 1
// to 255 characters without C0 controls other than tab, line feed and carriage return ("Invalid
// OIDC client ID"), none repeated ("Duplicate OIDC client ID").
void validate_clients(const std::vector<std::string>& clients);

// One to five thumbprints of exactly 40 hexadecimal digits.
void validate_thumbprints(const std::vector<std::string>& thumbprints);

// SAML identity providers.

// The stored metadata of all SAML providers together stays within this many bytes.
inline constexpr std::size_t max_saml_metadata_total = std::size_t{64} << 20;

// Refuses with "LimitExceeded" (409) "SAML metadata storage limit exceeded" when the stored
// metadata of the SAML providers other than `except`, with `added` more bytes, would pass
// max_saml_metadata_total.
void check_saml_storage(const catalog::IamState& state, std::string_view except,
                        std::size_t added);

// What an accepted metadata document yields.
struct SamlMetadata {
    // validUntil written again in its own offset; nothing when the document has none.
    std::optional<std::string> valid_until;
    // The identity provider's signing certificates: base64 without white space, in document
    // order, each once.
    std::vector<std::string> certificates;
};

// Reads a SAML 2.0 metadata document describing one identity provider; every refusal is
// "InvalidInput" (400) with the message of the first failing check.
SamlMetadata parse_metadata(std::string_view document);

// 1 to 128 ASCII letters, digits, "-", "." and "_"; else "Invalid SAML provider name".
void validate_saml_name(std::string_view name);

// A fresh random version-4 UUID as 32 upper-case hexadecimal digits, straight from the
// cryptographic random source.
std::string saml_uuid();

}  // namespace quoravin::services::iam::providers
