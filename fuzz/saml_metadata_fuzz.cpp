// Feeds arbitrary bytes to the SAML metadata reader, padded to its minimum size with a trailing
// comment so the XML checks are reached: it may accept or refuse with a 400, nothing else, and
// an accepted document yields at least one certificate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "models/error.hpp"
#include "services/iam/providers/providers.hpp"

using namespace quoravin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string document(reinterpret_cast<const char*>(data), size);
    if (document.size() < 1000) document += "<!--" + std::string(1000 - document.size(), ' ') + "-->";
    try {
        const auto metadata = services::iam::providers::parse_metadata(document);
        if (metadata.certificates.empty()) std::abort();
    } catch (const AwsError& error) {
        if (error.status != 400) std::abort();
    }
    return 0;
}
