// Reads arbitrary bytes as a bucket's versioning document: parse either accepts it with at least
// one accepted value or refuses it with the one versioning error, and the derived rules agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/error.hpp"
#include "services/s3/versioning.hpp"

namespace versioning = quoravin::services::s3::versioning;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    try {
        const auto parsed = versioning::parse(document);
        if (!parsed.status && !parsed.mfa_delete) std::abort();
        if (parsed.status && *parsed.status != "Enabled" && *parsed.status != "Suspended")
            std::abort();
        if (parsed.mfa_delete && *parsed.mfa_delete != "Enabled" &&
            *parsed.mfa_delete != "Disabled")
            std::abort();
        if (versioning::status(document) != parsed.status) std::abort();
        if (versioning::mfa_enabled(document) != (parsed.mfa_delete == "Enabled")) std::abort();
    } catch (const quoravin::AwsError& error) {
        if (error.code != "MalformedXML" || error.message != "Invalid versioning configuration")
            std::abort();
        if (versioning::status(document)) std::abort();
    }
    return 0;
}
