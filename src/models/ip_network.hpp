// IP addresses and networks (IPv4 or IPv6 with a prefix length), as policies and source maps
// write them. Plain values; the parsers are free functions without state, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::ip_network {

struct IpNetwork {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
    unsigned prefix = 0;                     // 32 or 128 for a single address

    // Whether `other` (its address) lies in this network; never across address families.
    bool contains(const IpNetwork& other) const;
    // The same network with the host bits cleared.
    IpNetwork masked() const;
    // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it maps; else unchanged.
    IpNetwork unmapped() const;
    // "10.0.0.0/8", "fd00::/8": the address as kept (host bits included) and the prefix.
    std::string to_string() const;
    // Whether the address is one of this host's loopback addresses: in 127.0.0.0/8 (also as an
    // IPv4-mapped IPv6 address) or ::1.
    bool loopback() const;

    bool operator==(const IpNetwork&) const = default;
};

// A single IPv4 or IPv6 address (full-length prefix).
std::optional<IpNetwork> address(std::string_view text);

// An address with an optional "/prefix" (full length when absent). The prefix may carry a "+"
// sign and leading zeros, as IAM policies accept them.
std::optional<IpNetwork> network(std::string_view text);

}  // namespace quoravin::models::ip_network
