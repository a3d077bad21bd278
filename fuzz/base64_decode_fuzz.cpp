// Feeds arbitrary texts and bytes to the strict base64 decoders: a text decodes only when it is
// exactly what the encoder writes for what it decodes to, and every encoding decodes back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/base64.hpp"

namespace base64 = quoravin::models::base64;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = base64::decode(input); bytes && base64::encode(*bytes) != input) {
        __builtin_trap();
    }
    if (const auto bytes = base64::decode_url(input); bytes && base64::encode_url(*bytes) != input) {
        __builtin_trap();
    }
    if (base64::decode(base64::encode(input)) != input) __builtin_trap();
    if (base64::decode_url(base64::encode_url(input)) != input) __builtin_trap();
    return 0;
}
