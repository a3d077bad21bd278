// Feeds arbitrary bytes to the RestoreObject document reader. Every outcome is a request or one
// of the reader's refusals (400 or 501).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/error.hpp"
#include "refusal_allowed.hpp"
#include "routes/s3/objects.hpp"

using quoravin::fuzz::refusal_allowed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    refusal_allowed([&] {
        const auto request = quoravin::routes::s3::objects::restore_request(text);
        if (request.tier.size() > size) std::abort();
    });
    return 0;
}
