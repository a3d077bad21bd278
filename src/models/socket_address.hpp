// SocketAddress: an IP address with a port, as written in settings ("127.0.0.1:4566",
// "[::1]:4566"); host names are not addresses. A plain value, safe to copy and share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::socket_address {

struct SocketAddress {
    bool v6 = false;
    // The address in network order; an IPv4 address fills the first four bytes.
    std::array<unsigned char, 16> bytes{};
    std::uint16_t port = 0;

    // An IPv4 address and port, or a bracketed IPv6 address and port; nothing for anything else
    // (host names, missing or out-of-range ports, signs, spaces).
    static std::optional<SocketAddress> parse(std::string_view text);

    // 0.0.0.0 or ::.
    bool unspecified() const;
    // The address alone: "127.0.0.1" or "::1" (no brackets).
    std::string address() const;
    // The usual socket notation: "127.0.0.1:4566" or "[::1]:4566".
    std::string to_string() const;
};

}  // namespace quoravin::models::socket_address
