// Feeds arbitrary file bytes to the catalog envelope reader, as a plain and as a sealed store.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clients/catalog/envelope.hpp"
#include "clients/catalog/protection.hpp"
#include "models/error.hpp"

namespace catalog = quoravin::clients::catalog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto protector = [] {
        std::array<unsigned char, catalog::protection::SecretProtector::key_size> key{};
        key.fill(42);
        return catalog::protection::SecretProtector::from_key(key);
    }();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const catalog::protection::SecretProtector* with :
         {static_cast<decltype(protector.get())>(nullptr), protector.get()}) {
        try {
            const nlohmann::json state = catalog::open_envelope(bytes, "123456789012/iam", with);
            // Whatever was read must be written again and read back the same.
            const std::string again = catalog::seal_envelope(state, "123456789012/iam", with);
            if (catalog::open_envelope(again, "123456789012/iam", with) != state) __builtin_trap();
        } catch (const quoravin::AwsError&) {
        }
    }
    return 0;
}
