// Reads arbitrary bytes as the stored body of an object sealed under an encryption context of
// one or two layers: the first bytes choose the layers, the plaintext size and a range, the rest
// is the stored body. Readers fail cleanly: the streamed reader with ReadFailure, never yielding
// more than the range; the buffered one with the damaged-object or range refusal. Nothing that
// was not sealed under these keys opens.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "clients/catalog/protection.hpp"
#include "test_support/memory_objects.hpp"
#include "models/error.hpp"
#include "services/s3/encryption/context.hpp"

namespace {

using namespace quoravin;
using services::s3::encryption::EncryptionContext;

EncryptionContext context_of(std::size_t layers) {
    EncryptionContext context;
    for (std::size_t layer = 0; layer < layers; ++layer) {
        std::array<unsigned char, 32> key{};
        key.fill(static_cast<unsigned char>(7 + layer));
        context.protectors.push_back(clients::catalog::protection::SecretProtector::from_key(key));
    }
    return context;
}

std::uint32_t take32(std::string_view& bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4 && !bytes.empty(); ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const EncryptionContext contexts[] = {context_of(1), context_of(2)};
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto& context = contexts[take32(bytes) % 2];
    // Plaintext sizes up to a little past three blocks keep each run small.
    const std::uint64_t plain = take32(bytes) % 200000;
    const std::uint64_t start = plain == 0 ? 0 : take32(bytes) % (plain + 1);
    const std::uint64_t end = start + (plain == start ? 0 : take32(bytes) % (plain - start + 1));
    auto store = std::make_shared<clients::objects::MemoryObjects>();
    store->put("blob", bytes);
    try {
        auto reader = context.open_reader(store, "blob", plain, start, end);
        std::uint64_t got = 0;
        char buffer[4096];
        while (const auto n = reader->read(buffer, sizeof buffer)) got += n;
        if (got != 0) std::abort();  // no block of random bytes opens
    } catch (const clients::objects::ReadFailure&) {
    } catch (const AwsError& error) {
        // Opening asks the store for stored offsets the fuzzed body may not have.
        if (error.code != "InvalidRange") std::abort();
    }
    try {
        if (!context.get_range(*store, "blob", plain, start, end).empty()) std::abort();
    } catch (const AwsError& error) {
        if (error.code != "InvalidRange" &&
            error.message != "Encrypted object authentication failed") {
            std::abort();
        }
    }
    return 0;
}
