// Feeds arbitrary texts to the sealed-value reader (prefix, strict base64, AES-GCM opening).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clients/catalog/protection.hpp"
#include "models/error.hpp"

using quoravin::clients::catalog::protection::SecretProtector;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto protector = [] {
        std::array<unsigned char, SecretProtector::key_size> key{};
        key.fill(42);
        return SecretProtector::from_key(key);
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        protector->unprotect(text, "associated");
        __builtin_trap();  // nothing but a genuine seal under this key may open
    } catch (const quoravin::AwsError&) {
    }
    // Texts that pass the format checks: a valid prefix in front of the input.
    try {
        protector->unprotect(std::string("quoravin:v1:") + std::string(text), "associated");
        __builtin_trap();
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
