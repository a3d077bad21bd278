#include "services/s3/checksum.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <stdexcept>

#include "models/base64.hpp"

namespace quoravin::services::s3::checksum {

namespace {

constexpr std::uint64_t reflected_polynomial = 0x9a6c9329ac4bc9b5ULL;

constexpr std::array<std::uint64_t, 256> crc64_table() {
    std::array<std::uint64_t, 256> table{};
    for (std::uint64_t byte = 0; byte < 256; ++byte) {
        auto crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ reflected_polynomial : crc >> 1;
        table[byte] = crc;
    }
    return table;
}

constexpr auto table = crc64_table();

std::string digest(const EVP_MD* kind, std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, kind, nullptr) != 1)
        throw std::runtime_error("digest computation failed");
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// The `width` low bytes of `value`, most significant first.
std::string big_endian(std::uint64_t value, int width) {
    std::string out(static_cast<std::size_t>(width), '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
    return out;
}

}  // namespace

std::string lower_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text += digits[value >> 4];
        text += digits[value & 0x0f];
    }
    return text;
}

std::string etag(std::string_view body) { return "\"" + lower_hex(digest(EVP_md5(), body)) + "\""; }

std::string crc_text(std::uint64_t value, int width) {
    return models::base64::encode(big_endian(value, width));
}

std::uint64_t crc64nvme(std::string_view bytes, std::uint64_t previous) {
    auto crc = ~previous;
    for (const char c : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xff] ^ (crc >> 8);
    return ~crc;
}

Digests compute(std::string_view payload) {
    auto crc = crc32_z(0, nullptr, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(payload.data()), payload.size());
    return {models::base64::encode(digest(EVP_md5(), payload)), crc_text(crc, 4),
            models::base64::encode(digest(EVP_sha256(), payload)), crc_text(crc64nvme(payload), 8)};
}

RunningDigest RunningDigest::md5() { return RunningDigest(EVP_md5()); }
RunningDigest RunningDigest::sha256() { return RunningDigest(EVP_sha256()); }

RunningDigest::RunningDigest(const void* kind) : kind_(kind), context_(EVP_MD_CTX_new()) {
    auto* context = static_cast<EVP_MD_CTX*>(context_);
    if (!context || EVP_DigestInit_ex(context, static_cast<const EVP_MD*>(kind_), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw std::runtime_error("digest initialisation failed");
    }
}

RunningDigest::RunningDigest(RunningDigest&& other) noexcept
    : kind_(other.kind_), context_(other.context_) {
    other.context_ = nullptr;
}

RunningDigest::~RunningDigest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void RunningDigest::update(const char* bytes, std::size_t size) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes, size) != 1)
        throw std::runtime_error("digest update failed");
}

std::string RunningDigest::finish() {
    auto* context = static_cast<EVP_MD_CTX*>(context_);
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context, out.data(), &size) != 1 ||
        EVP_DigestInit_ex(context, static_cast<const EVP_MD*>(kind_), nullptr) != 1)
        throw std::runtime_error("digest computation failed");
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

}  // namespace quoravin::services::s3::checksum
