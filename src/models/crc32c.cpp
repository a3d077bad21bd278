/*
 * Computes CRC-32C eight bytes at a time, by processor instruction or by tables, then finishes the
 * remaining zero to seven bytes singly. crc32c picks the path on each call, and both paths must
 * return identical values because callers may store or chain them. Each path complements the CRC
 * on entry and exit.
 */
#include "models/crc32c.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quoravin::models {

namespace {

// Slicing by eight: eight tables of 256 entries, built once at compile time.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        // Reflected form: the lowest bit leaves first, and the polynomial is folded in when that
        // bit was set.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0x82F63B78u : 0u);
        tables[0][byte] = crc;
    }
    // tables[k][b] is the effect of byte b followed by k zero bytes, derived by pushing one more
    // zero byte through the previous table.
    for (std::size_t slice = 1; slice < tables.size(); ++slice) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t previous = tables[slice - 1][byte];
            tables[slice][byte] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr Tables tables = make_tables();

#if defined(__x86_64__)
bool crc32c_with_sse42() {
    // The processor is queried once; initialization of a function-local static is thread-safe.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") != 0;
    }();
    return supported;
}

// The processor's CRC32 instruction computes this polynomial: eight bytes an instruction.
__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse42(std::string_view bytes,
                                                              std::uint32_t crc) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    // Undoes the final complement of an earlier call, which is what lets a returned CRC be passed
    // in again.
    std::uint64_t running = ~crc;
    while (size >= 8) {
        // Copied because `data` may not be aligned to eight bytes.
        std::uint64_t word = 0;
        std::memcpy(&word, data, 8);
        running = _mm_crc32_u64(running, word);
        data += 8;
        size -= 8;
    }
    // The 64-bit instruction leaves the upper half zero, so narrowing loses nothing.
    auto narrow = static_cast<std::uint32_t>(running);
    while (size-- > 0) narrow = _mm_crc32_u8(narrow, *data++);
    return ~narrow;
}
#endif

}  // namespace

std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc) {
#if defined(__x86_64__)
    if (crc32c_with_sse42()) return crc32c_sse42(bytes, crc);
#endif
    return crc32c_portable(bytes, crc);
}

std::uint32_t crc32c_portable(std::string_view bytes, std::uint32_t crc) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    crc = ~crc;
    while (size >= 8) {
        // Shifts fix the byte order whatever the host's; only the first four bytes mix with the
        // running CRC.
        const std::uint32_t low = crc ^ (std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                         std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24);
        // The first byte still has seven behind it and so uses tables[7]; the last has none and
        // uses tables[0].
        crc = tables[7][low & 0xFFu] ^ tables[6][(low >> 8) & 0xFFu] ^
              tables[5][(low >> 16) & 0xFFu] ^ tables[4][low >> 24] ^ tables[3][data[4]] ^
              tables[2][data[5]] ^ tables[1][data[6]] ^ tables[0][data[7]];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) crc = (crc >> 8) ^ tables[0][(crc ^ *data++) & 0xFFu];
    return ~crc;
}

}  // namespace quoravin::models
