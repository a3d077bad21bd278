#include "services/ids/id_source.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "models/hex.hpp"
#include "models/uuid.hpp"

namespace quoravin::services::ids {
namespace {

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
    for (unsigned char byte : random) id.push_back(models::hex::digit(byte));
    return id;
}

std::string RandomIds::uuid() const {
    models::uuid::Bytes bytes{};
    pooled_random(bytes.data(), bytes.size());
    return models::uuid::v4(bytes);
}

std::string SequentialIds::resource_id(std::string_view prefix) const {
    return std::string(prefix) + "-" + models::hex::number(next_++, resource_digits);
}

std::string SequentialIds::uuid() const {
    // The counter in the last six bytes; the version and variant bits make "4000-8000".
    models::uuid::Bytes bytes{};
    std::uint64_t rest = next_++;
    for (std::size_t i = bytes.size(); i > 10; --i, rest >>= 8)
        bytes[i - 1] = static_cast<unsigned char>(rest & 0xff);
    return models::uuid::v4(bytes);
}

}  // namespace quoravin::services::ids
