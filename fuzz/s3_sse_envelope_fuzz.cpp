// Reads arbitrary bytes as the stored envelope of an encrypted object. What reads is written
// back to a text that reads as the same envelope; anything else is refused as the damaged
// object ("InternalFailure" 500), never another failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/error.hpp"
#include "services/s3/encryption/envelope.hpp"

namespace encryption = quoravin::services::s3::encryption;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto envelope = encryption::envelope_of(text);
        if (encryption::envelope_of(encryption::to_json(envelope)) != envelope) std::abort();
    } catch (const quoravin::AwsError& error) {
        if (error.status != 500 || error.message != "Encrypted object authentication failed") {
            std::abort();
        }
    }
    return 0;
}
