// Feeds arbitrary bytes to a bucket's default encryption: as a stored document read for the
// default of a write, and, where it is a readable document, to its validator; then to the
// customer-key reader as the value of each SSE-C header. Every outcome is a pass or the refusal
// its rules name; a document the validator accepts gives an algorithm to writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/s3/records.hpp"
#include "models/xml_reader.hpp"
#include "refusal_allowed.hpp"
#include "services/s3/encryption/configuration.hpp"
#include "services/s3/encryption/customer_key.hpp"

namespace encryption = quoravin::services::s3::encryption;
namespace xml_reader = quoravin::models::xml_reader;

using quoravin::fuzz::refusal_allowed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static encryption::Defaults defaults(16);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<const encryption::Default> fallback;
    try {
        fallback = defaults.of(text);
    } catch (const quoravin::AwsError& error) {
        if (error.status != 500) std::abort();
    }
    if (const auto parsed = xml_reader::read(text)) {
        if (!fallback) std::abort();  // what parses for the check parses for writes
        bool accepted = false;
        refusal_allowed([&] {
            encryption::validate_configuration(*parsed);
            accepted = true;
        });
        if (accepted && !fallback->algorithm) std::abort();
    }
    const std::string prefix = "x-amz-server-side-encryption-customer-";
    for (const char* name : {"key", "key-md5", "algorithm", "other"}) {
        quoravin::models::s3::Headers headers{{prefix + "algorithm", "AES256"},
                                              {prefix + "key", "AAAA"},
                                              {prefix + "key-md5", "AAAA"}};
        headers[prefix + name] = text;
        refusal_allowed([&] { encryption::customer_key(headers); });
    }
    return 0;
}
