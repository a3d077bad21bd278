// Feeds arbitrary bytes to `decode_token` as a page token, against a fixed listing digest and
// against the digest its own text would carry. Any AwsError is an expected outcome; crashes are
// not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "models/error.hpp"
#include "services/s3/reports/token.hpp"

namespace reports = quoravin::services::s3::reports;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& digest : {std::string(64, 'a'), text.substr(0, text.find('\n'))}) {
        try {
            reports::decode_token(text, digest);
        } catch (const quoravin::AwsError&) {
        }
    }
    return 0;
}
