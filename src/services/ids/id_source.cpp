#include "services/ids/id_source.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace quoravin::services::ids {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";
constexpr std::size_t resource_digits = 17;

// Identifiers are drawn from a per-thread pool that one call of the kernel's source fills for
// many of them (a system call for each was a good part of the cost of an id); each byte is
// handed out once and wiped.
void pooled_random(unsigned char* out, std::size_t size) {
    thread_local std::array<unsigned char, 512> pool{};
    thread_local std::size_t used = pool.size();
    if (size > pool.size()) {
        random_bytes(out, size);
        return;
    }
    if (pool.size() - used < size) {
        random_bytes(pool.data(), pool.size());
        used = 0;
    }
    std::memcpy(out, pool.data() + used, size);
    std::memset(pool.data() + used, 0, size);
    used += size;
}

}  // namespace

void random_bytes(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
}

std::string RandomIds::resource_id(std::string_view prefix) const {
    // One random byte per digit: its low four bits are uniform over the 16 digits.
    std::array<unsigned char, resource_digits> random{};
    pooled_random(random.data(), random.size());
    std::string id;
    id.reserve(prefix.size() + 1 + resource_digits);
    id.append(prefix);
    id.push_back('-');
    for (unsigned char byte : random) id.push_back(hex_digits[byte & 0x0f]);
    return id;
}

std::string RandomIds::uuid() const {
    std::array<unsigned char, 16> bytes{};
    pooled_random(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(hex_digits[bytes[i] >> 4]);
        text.push_back(hex_digits[bytes[i] & 0x0f]);
    }
    return text;
}

std::string SequentialIds::resource_id(std::string_view prefix) const {
    return fmt::format("{}-{:017x}", prefix, next_++);
}

std::string SequentialIds::uuid() const {
    return fmt::format("00000000-0000-4000-8000-{:012x}", next_++);
}

}  // namespace quoravin::services::ids
