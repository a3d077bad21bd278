/*
 * Converts between socket address text and network-order bytes, leaving the IP syntax to inet_pton
 * and inet_ntop. The v6 flag, set by parse when it sees a bracket, picks the address family and
 * the number of bytes used everywhere else.
 */
#include "models/socket_address.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace quoravin::models::socket_address {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Five digits reach at most 99999, so the sum cannot overflow; the range check must precede
    // the narrowing cast.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    SocketAddress result;
    std::string host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        // In "[::1]:4566" the bracket closes at 4, a colon must follow at 5, and the port starts
        // at 6.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        result.v6 = true;
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        // An unbracketed "::1:4566" splits into "::1" and 4566, then fails below as IPv4 text.
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    auto parsed_port = parse_port(port);
    if (!parsed_port) return std::nullopt;
    result.port = *parsed_port;
    // The host was copied into a string because inet_pton needs a terminating null.
    if (::inet_pton(result.v6 ? AF_INET6 : AF_INET, host.c_str(), result.bytes.data()) != 1)
        return std::nullopt;
    return result;
}

bool SocketAddress::unspecified() const {
    auto end = bytes.begin() + (v6 ? 16 : 4);
    return std::all_of(bytes.begin(), end, [](unsigned char b) { return b == 0; });
}

std::string SocketAddress::address() const {
    // INET6_ADDRSTRLEN leaves room for either family and the final null.
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
    return text;
}

std::string SocketAddress::to_string() const {
    auto host = address();
    if (v6) host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

}  // namespace quoravin::models::socket_address
