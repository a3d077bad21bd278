// Reads arbitrary bytes as the range header of a seed request against a seed whose length the
// first two bytes give. A refusal must be an AwsError; a served range must lie inside the seed
// and be non-empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/error.hpp"
#include "services/s3/torrent/seed_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint64_t length = (std::uint64_t{data[0]} << 8) | data[1];
    const std::string_view header(reinterpret_cast<const char*>(data + 2), size - 2);
    try {
        const auto range = quoravin::services::s3::torrent::seed_range(header, length);
        if (range.start >= range.end || range.end > length) std::abort();
    } catch (const quoravin::models::error::AwsError&) {
    }
    return 0;
}
