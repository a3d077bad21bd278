// Feeds arbitrary bytes to the BucketLoggingStatus reader, as a PUT of ?logging offers them.
// Every outcome is a reading (logging off, or a target) or one of its refusals (400 or 501), and
// reading the same bytes again gives the same target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "refusal_allowed.hpp"
#include "services/s3/delivery/logging.hpp"

namespace delivery = quoravin::services::s3::delivery;

using quoravin::fuzz::refusal_allowed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    refusal_allowed([&] {
        if (delivery::logging(text) != delivery::logging(text)) std::abort();
    });
    return 0;
}
