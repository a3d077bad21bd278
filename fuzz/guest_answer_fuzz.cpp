// What an in-guest program prints is read as it comes; anything may be in it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/error.hpp"
#include "services/observability/guest/lxd_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::uint64_t limit : {std::uint64_t{16}, std::uint64_t{65536}}) {
        try {
            const auto chunk =
                quoravin::services::observability::guest::parse_answer(text, "1000", limit);
            if (chunk.data.size() > limit || chunk.generation != "1000") __builtin_trap();
        } catch (const quoravin::models::error::AwsError&) {
        }
    }
    return 0;
}
