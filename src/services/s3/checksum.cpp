/*
 * Hashes a whole body held in memory and renders the results as text. MD5 and SHA-256 come from
 * the shared digest module, CRC-32 from zlib, and CRC-64 from a table built at compile time. Both
 * CRCs then pass through crc_text, which fixes their byte order before base64.
 */
#include "services/s3/checksum.hpp"

#include <zlib.h>

#include <array>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/hex.hpp"

namespace quoravin::services::s3::checksum {

namespace {

using models::digest::Algorithm;

constexpr std::uint64_t reflected_polynomial = 0x9a6c9329ac4bc9b5ULL;

constexpr std::array<std::uint64_t, 256> crc64_table() {
    std::array<std::uint64_t, 256> table{};
    for (std::uint64_t byte = 0; byte < 256; ++byte) {
        auto crc = byte;
        // Bits leave at the low end, so the lowest bit decides whether the polynomial is folded
        // in.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ reflected_polynomial : crc >> 1;
        table[byte] = crc;
    }
    return table;
}

constexpr auto table = crc64_table();

// The `width` low bytes of `value`, most significant first.
std::string big_endian(std::uint64_t value, int width) {
    std::string out(static_cast<std::size_t>(width), '\0');
    // Filled from the end: width 4 and value 0x0D4A1185 give the bytes 0D 4A 11 85.
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
    return out;
}

}  // namespace

std::string etag(std::string_view body) {
    return "\"" + models::hex::encode(models::digest::of(Algorithm::md5, body)) + "\"";
}

std::string crc_text(std::uint64_t value, int width) {
    return models::base64::encode(big_endian(value, width));
}

std::uint64_t crc64nvme(std::string_view bytes, std::uint64_t previous) {
    // Undoes the inversion of the return, so a finished CRC can be passed back as `previous` to
    // continue with the next bytes.
    auto crc = ~previous;
    for (const char c : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xff] ^ (crc >> 8);
    return ~crc;
}

Digests compute(std::string_view payload) {
    auto crc = crc32_z(0, nullptr, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(payload.data()), payload.size());
    return {models::base64::encode(models::digest::of(Algorithm::md5, payload)), crc_text(crc, 4),
            models::base64::encode(models::digest::of(Algorithm::sha256, payload)),
            crc_text(crc64nvme(payload), 8)};
}

}  // namespace quoravin::services::s3::checksum
