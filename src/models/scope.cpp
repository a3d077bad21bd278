/*
 * Finds the region and service in a request's SigV4 credential. Both entry points take the
 * credential text from one helper, so they agree on its source and on where it ends, and then
 * split it at the slashes. `parse` insists on five components and throws otherwise, while
 * `named_service` needs only four and answers none when it cannot tell.
 */
#include "models/scope.hpp"

#include <vector>

#include "models/error.hpp"

namespace quoravin::models::scope {

namespace {

// The credential text: the header's "Credential=" part when it holds one, else the query
// parameter's.
std::optional<std::string_view> credential_of(std::optional<std::string_view> authorization,
                                              std::optional<std::string_view> query_credential) {
    // The header part ends at the first comma or space, or at the end of the text:
    // "Credential=AKID/d/r/s3/x, Signature=a" gives "AKID/d/r/s3/x". An empty part is still
    // returned as present, so the query parameter is not consulted.
    constexpr std::string_view kMarker = "Credential=";
    if (authorization) {
        auto at = authorization->find(kMarker);
        if (at != std::string_view::npos) {
            auto rest = authorization->substr(at + kMarker.size());
            return rest.substr(0, rest.find_first_of(", "));
        }
    }
    return query_credential;
}

}  // namespace

std::optional<std::string> CredentialScope::named_service(
    std::optional<std::string_view> authorization,
    std::optional<std::string_view> query_credential) {
    auto credential = credential_of(authorization, query_credential);
    if (!credential) return std::nullopt;
    // Each pass drops one component with its slash: "AKID/d/us-east-1/sqs" becomes "sqs" after
    // three.
    for (int skipped = 0; skipped < 3; ++skipped) {
        const auto slash = credential->find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        credential->remove_prefix(slash + 1);
    }
    auto service = credential->substr(0, credential->find('/'));
    if (service.empty()) return std::nullopt;
    return std::string(service);
}

CredentialScope CredentialScope::parse(std::optional<std::string_view> authorization,
                                       std::optional<std::string_view> query_credential) {
    const auto credential = credential_of(authorization, query_credential);
    if (!credential) {
        throw AwsError("MissingAuthenticationToken",
                       "Request is missing a SigV4 Authorization header", 403);
    }

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto slash = credential->find('/', start);
        // At the last component `slash` is npos, and the oversized count is cut to the end of the
        // text by `substr`.
        parts.push_back(credential->substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (parts.size() != 5) {
        throw AwsError("IncompleteSignature",
                       "Malformed credential scope: " + std::string(*credential), 403);
    }
    return CredentialScope{std::string(parts[2]), std::string(parts[3])};
}

}  // namespace quoravin::models::scope
