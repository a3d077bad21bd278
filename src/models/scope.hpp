// CredentialScope: the region and service that a SigV4-signed request names in its credential,
// read without any cryptographic check. A plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::scope {

struct CredentialScope {
    std::string region;   // third component, unchecked
    std::string service;  // fourth component, unchecked

    // From the "authorization" header (preferred when it holds "Credential=") or the
    // "X-Amz-Credential" query parameter. Throws "MissingAuthenticationToken" (403) when neither
    // carries a credential and "IncompleteSignature" (403) unless it has exactly five components.
    static CredentialScope parse(std::optional<std::string_view> authorization,
                                 std::optional<std::string_view> query_credential);

    // The service that the credential names in its fourth component, read leniently, so that a
    // refusal of a malformed credential can still be written as that service's clients read
    // errors: none when the credential is absent or has fewer than four components, or the
    // fourth is empty. Never throws.
    static std::optional<std::string> named_service(
        std::optional<std::string_view> authorization,
        std::optional<std::string_view> query_credential);
};

}  // namespace quoravin::models::scope
