#include "models/scope.hpp"

#include <vector>

#include "models/error.hpp"

namespace quoravin::models::scope {

CredentialScope CredentialScope::parse(std::optional<std::string_view> authorization,
                                       std::optional<std::string_view> query_credential) {
    constexpr std::string_view kMarker = "Credential=";
    std::optional<std::string_view> credential;
    if (authorization) {
        auto at = authorization->find(kMarker);
        if (at != std::string_view::npos) {
            auto rest = authorization->substr(at + kMarker.size());
            credential = rest.substr(0, rest.find_first_of(", "));
        }
    }
    if (!credential) credential = query_credential;
    if (!credential) {
        throw AwsError("MissingAuthenticationToken",
                       "Request is missing a SigV4 Authorization header", 403);
    }

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto slash = credential->find('/', start);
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
