// Feeds arbitrary bytes to the OIDC issuer check and the URL parser under it: an accepted issuer
// must begin with a plain host, and every parsed URL must parse again to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/url/url.hpp"
#include "services/iam/providers/providers.hpp"

using namespace quoravin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto url = models::url::parse(input)) {
        const auto again = models::url::parse(url->href());
        if (!again || again->href() != url->href()) std::abort();
    }
    try {
        const auto issuer = services::iam::providers::validate_url(input);
        // A host (never holding ":", "@" or a space) and then the path.
        const auto host = issuer.substr(0, issuer.find('/'));
        if (host.empty() || host.find_first_of(":@ ") != std::string::npos) std::abort();
    } catch (const AwsError& error) {
        if (error.status != 400) std::abort();
    }
    return 0;
}
