/*
 * Parses, compares and prints IP addresses and networks, kept as bytes in network order with a
 * prefix length. network() splits off the prefix and leaves the rest to address(), which sets the
 * family and the full length. The family flag decides how many bytes count, and loopback() first
 * goes through unmapped() so that both spellings of an IPv4 address are judged alike.
 */
#include "models/ip_network.hpp"

#include <arpa/inet.h>

namespace quoravin::models::ip_network {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<IpNetwork> address(std::string_view text) {
    char copy[INET6_ADDRSTRLEN + 1];
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    // Text that would leave no room for the terminator is refused before copying.
    if (text.size() >= sizeof copy) return std::nullopt;
    text.copy(copy, text.size());
    copy[text.size()] = '\0';
    IpNetwork result;
    if (inet_pton(AF_INET, copy, result.address.data()) == 1) {
        result.prefix = 32;
        return result;
    }
    if (inet_pton(AF_INET6, copy, result.address.data()) == 1) {
        result.v6 = true;
        result.prefix = 128;
        return result;
    }
    return std::nullopt;
}

std::optional<IpNetwork> network(std::string_view text) {
    const std::size_t slash = text.find('/');
    // Without a slash, `slash` is npos and substr takes the whole text.
    auto result = address(text.substr(0, slash));
    if (!result || slash == std::string_view::npos) return result;
    std::string_view length = text.substr(slash + 1);
    if (!length.empty() && length.front() == '+') length.remove_prefix(1);
    if (length.empty()) return std::nullopt;
    while (length.size() > 1 && length.front() == '0') length.remove_prefix(1);
    // Leading zeros are gone by now, so "+008" has become "8" and "000" has become "0". At most
    // three digits remain, which keeps the sum below from overflowing.
    if (length.size() > 3) return std::nullopt;
    unsigned prefix = 0;
    for (const char c : length) {
        if (!digit(c)) return std::nullopt;
        prefix = prefix * 10 + static_cast<unsigned>(c - '0');
    }
    if (prefix > (result->v6 ? 128u : 32u)) return std::nullopt;
    result->prefix = prefix;
    return result;
}

// Compares the leading `prefix` bits, whole bytes first and then the rest under a mask. The prefix
// of `other` plays no part.
bool IpNetwork::contains(const IpNetwork& other) const {
    if (v6 != other.v6) return false;
    const unsigned whole = prefix / 8;
    for (unsigned i = 0; i < whole; ++i) {
        if (address[i] != other.address[i]) return false;
    }
    // With prefix 20, two bytes are compared whole and the third under the mask 0xF0. With prefix
    // 128, `whole` is 16, one past the array, and this test keeps that index from being used.
    if (const unsigned bits = prefix % 8; bits != 0) {
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
        if ((address[whole] & mask) != (other.address[whole] & mask)) return false;
    }
    return true;
}

IpNetwork IpNetwork::masked() const {
    IpNetwork result = *this;
    const unsigned length = v6 ? 16 : 4;
    for (unsigned i = 0; i < length; ++i) {
        const unsigned kept = prefix > i * 8 ? prefix - i * 8 : 0;
        if (kept < 8) result.address[i] &= static_cast<std::uint8_t>(0xFF00 >> kept);
    }
    return result;
}

IpNetwork IpNetwork::unmapped() const {
    if (!v6) return *this;
    for (unsigned i = 0; i < 10; ++i) {
        if (address[i] != 0) return *this;
    }
    if (address[10] != 0xFF || address[11] != 0xFF) return *this;
    IpNetwork result;
    for (unsigned i = 0; i < 4; ++i) result.address[i] = address[12 + i];
    result.prefix = prefix >= 96 ? prefix - 96 : 0;
    return result;
}

bool IpNetwork::loopback() const {
    const auto plain = unmapped();
    if (!plain.v6) return plain.address[0] == 127;
    for (unsigned i = 0; i < 15; ++i) {
        if (plain.address[i] != 0) return false;
    }
    return plain.address[15] == 1;
}

std::string IpNetwork::to_string() const {
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(v6 ? AF_INET6 : AF_INET, address.data(), text, sizeof text) == nullptr) {
        return {};
    }
    return std::string(text) + "/" + std::to_string(prefix);
}

}  // namespace quoravin::models::ip_network
