// The TOTP generator of MFA devices: RFC 4226 codes over OpenSSL's HMAC-SHA-1, base32 seeds and
// the otpauth key URI.
#include <array>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "models/query.hpp"
#include "services/iam/mfa/mfa.hpp"

namespace quoravin::services::iam::mfa {

namespace {

// The position is the five-bit value: 0 to 25 are the letters, 26 to 31 the digits 2 to 7.
constexpr std::string_view base32_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

AwsError generator_refused() {
    return AwsError("InternalFailure", "Cannot initialize MFA generator", 500);
}

}  // namespace

bool is_code(std::string_view code) {
    if (code.size() != 6) return false;
    for (const char c : code) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The sizes must be compared first, because CRYPTO_memcmp reads the same number of bytes from both
// sides.
bool same_code(std::string_view left, std::string_view right) {
    return left.size() == right.size() &&
           CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

std::string base32(std::string_view bytes) {
    std::string out;
    // Rounds up to whole characters: 20 bytes need 32, and 1 byte needs 2.
    out.reserve((bytes.size() * 8 + 4) / 5);
    unsigned buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        // Old bits shifted out at the top have already been written; at most four are still
        // pending here.
        buffer = (buffer << 8) | static_cast<unsigned char>(byte);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(base32_alphabet[(buffer >> bits) & 31]);
        }
    }
    // Fills the last group with zeros on the right. For "f" (01100110) the loop writes 01100 as
    // "M", and the remaining 110 becomes 11000, "Y".
    if (bits > 0) out.push_back(base32_alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

// Accepts one spelling per byte string. "MY" decodes to "f"; "MZ" holds the same eight bits but
// leaves 01 over, so it is refused.
std::optional<std::string> base32_decode(std::string_view text) {
    // Lengths modulo 8 that an unpadded encoder writes: 0, 2, 4, 5 and 7 characters.
    const auto tail = text.size() % 8;
    if (tail == 1 || tail == 3 || tail == 6) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 5 / 8);
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        unsigned value = 0;
        if (c >= 'A' && c <= 'Z') {
            value = static_cast<unsigned>(c - 'A');
        } else if (c >= '2' && c <= '7') {
            value = static_cast<unsigned>(c - '2') + 26;
        } else {
            return std::nullopt;
        }
        // At most seven bits are pending before this step, so twelve matter and the mask loses
        // none of them.
        buffer = ((buffer << 5) | value) & 0xFFFFu;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // The bits left over are the encoder's zero fill.
    if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string hotp(std::string_view seed, std::uint64_t counter) {
    std::array<unsigned char, 8> message{};
    // Writes the counter big-endian, as RFC 4226 requires: counter 1 becomes seven zero bytes and
    // then 1.
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
        counter >>= 8;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    std::size_t length = 0;
    // The length check also guarantees that `mac[19]` and the bytes picked below belong to the
    // digest.
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, seed.data(), seed.size(),
                  message.data(), message.size(), mac.data(), mac.size(), &length) == nullptr ||
        length != 20) {
        throw generator_refused();
    }
    // The low four bits give an offset from 0 to 15, so the four bytes read end at index 18 at the
    // latest. Clearing the top bit keeps the number within 31 bits.
    const auto offset = static_cast<std::size_t>(mac[19] & 0x0F);
    const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                                 (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                                 static_cast<std::uint32_t>(mac[offset + 3]);
    std::string code = std::to_string(binary % 1000000);
    // The remainder has one to six digits, so the subtraction cannot wrap; 5924 becomes "005924".
    return std::string(6 - code.size(), '0') + code;
}

// The checks read the members because the parameters have been moved from by then. A colon is
// refused since it separates issuer and account in the key URI label.
Totp::Totp(std::string seed, std::string account_name)
    : seed_(std::move(seed)), account_name_(std::move(account_name)) {
    if (seed_.size() < 16 || account_name_.find(':') != std::string::npos ||
        issuer.find(':') != std::string_view::npos) {
        throw generator_refused();
    }
}

std::string Totp::key_uri() const {
    using models::query::percent_encode;
    using models::query::unreserved_marks;
    const auto encoded_issuer = percent_encode(issuer, unreserved_marks);
    return "otpauth://totp/" + encoded_issuer + ":" +
           percent_encode(account_name_, unreserved_marks) + "?secret=" + base32(seed_) +
           "&issuer=" + encoded_issuer;
}

// An ARN serial is full of colons, which the constructor refuses, so they are replaced first:
// "arn:aws:iam::123456789012:mfa/d1" becomes "arn-aws-iam--123456789012-mfa/d1".
Totp build_totp(std::string seed, std::string_view serial) {
    std::string account_name(serial);
    for (auto& c : account_name) {
        if (c == ':') c = '-';
    }
    return Totp(std::move(seed), std::move(account_name));
}

}  // namespace quoravin::services::iam::mfa
