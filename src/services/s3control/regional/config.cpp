/*
 * Turns the text of the regional configuration into checked values: a route into a socket address,
 * an IPv4 block into a network and mask. check walks a whole configuration and runs the same
 * parsers only for their exceptions, so a route or block it accepts is one they can parse again
 * later. peer_allowed builds on cidr to test a client address. The small helpers at the top answer
 * false or nullopt, and their callers word the refusal.
 */
#include "services/s3control/regional/config.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "models/config/refusal.hpp"
#include "models/ip_network.hpp"
#include "models/s3/records.hpp"
#include "models/utf8.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::regional {

namespace {

bool route_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty text is refused explicitly because std::all_of accepts an empty range. Signs and spaces
// fail too, though std::stoul would take them.
bool route_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool route_account_id(std::string_view text) { return text.size() == 12 && route_digits(text); }

// A decimal port of 1 to 5 digits up to 65535 (0 is refused by the address rule).
std::optional<std::uint16_t> route_port_of(std::string_view text) {
    // At most five digits reach std::stoul, so it cannot overflow. "00080" is accepted as 80.
    if (!route_digits(text) || text.size() > 5) return std::nullopt;
    const auto value = std::stoul(std::string(text));
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A dotted quad of four decimal octets 0 to 255 without leading zeros.
std::optional<std::uint32_t> route_dotted_quad(std::string_view text) {
    std::uint32_t out = 0;
    for (int octet = 0; octet < 4; ++octet) {
        // The last octet takes all that is left, so "1.2.3.4.5" ends with "4.5", which fails the
        // digit test.
        const auto dot = octet < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const auto part = text.substr(0, dot);
        if (!route_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
            return std::nullopt;
        }
        const auto value = std::stoul(std::string(part));
        if (value > 255) return std::nullopt;
        out = (out << 8) | static_cast<std::uint32_t>(value);
        text.remove_prefix(octet < 3 ? dot + 1 : dot);
    }
    if (!text.empty()) return std::nullopt;
    return out;
}

}  // namespace

SocketAddress endpoint_address(std::string_view route) {
    constexpr std::string_view scheme = "http://";
    if (route.size() <= 6 || !route.starts_with(scheme)) {
        throw invalid_request("Local route requires http:// and a literal IP with port");
    }
    const auto rest = route.substr(scheme.size());
    if (rest.find_first_of("/@") != std::string_view::npos) {
        throw invalid_request("Local route must have no path or credentials");
    }
    const auto literal = [] {
        return invalid_request("Local route requires a literal IP with port");
    };
    SocketAddress out;
    std::string host;
    std::string_view port_text;
    bool v6 = false;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        // The size test comes before rest[close + 1], so "[::1]" with nothing after the bracket is
        // not read past its end.
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            throw literal();
        }
        host = std::string(rest.substr(1, close - 1));
        port_text = rest.substr(close + 2);
        v6 = true;
    } else {
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) throw literal();
        host = std::string(rest.substr(0, colon));
        // The first colon ends the host, so IPv6 needs brackets: "::1:80" leaves the port text
        // ":1:80", which is not all digits.
        port_text = rest.substr(colon + 1);
    }
    const auto port = route_port_of(port_text);
    if (!port) throw literal();
    if (v6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        // A zone suffix such as "%eth0" is refused, and the scope id stays zero.
        if (host.find('%') != std::string::npos ||
            inet_pton(AF_INET6, host.c_str(), &address.sin6_addr) != 1) {
            throw literal();
        }
        const auto* bytes = address.sin6_addr.s6_addr;
        const bool unspecified = std::all_of(bytes, bytes + 16, [](auto b) { return b == 0; });
        // The unspecified address, multicast (first byte 0xff) and port 0 are well formed but name
        // no single endpoint to connect to.
        if (unspecified || bytes[0] == 0xff || *port == 0)
            throw invalid_request("Invalid local route address");
        address.sin6_port = htons(*port);
        std::memcpy(&out.storage, &address, sizeof address);
        // The length is that of the structure just copied, which tells a socket call how much of
        // `storage` counts.
        out.length = sizeof address;
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) throw literal();
        const auto value = ntohl(address.sin_addr.s_addr);
        const auto first = value >> 24;
        if (value == 0 || (first >= 224 && first <= 239) || *port == 0) {
            throw invalid_request("Invalid local route address");
        }
        address.sin_port = htons(*port);
        std::memcpy(&out.storage, &address, sizeof address);
        out.length = sizeof address;
    }
    return out;
}

std::pair<std::uint32_t, std::uint32_t> cidr(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        throw invalid_request("Local Outposts requires an IPv4 CIDR");
    const auto network = route_dotted_quad(text.substr(0, slash));
    auto prefix_text = text.substr(slash + 1);
    // One plus sign is dropped, so "/+8" reads as 8, while "/++8" fails the digit test.
    if (prefix_text.starts_with('+')) prefix_text.remove_prefix(1);
    if (!network || !route_digits(prefix_text)) throw invalid_request("Invalid IPv4 CIDR");
    // Leading zeros may make the text long; its value is what counts.
    const auto significant = prefix_text.find_first_not_of('0');
    const auto value = significant == std::string_view::npos ? std::string_view("0")
                                                             : prefix_text.substr(significant);
    // The length is tested first, so a long run of digits never reaches std::stoul, which would
    // throw an exception of its own on overflow.
    if (value.size() > 2 || std::stoul(std::string(value)) > 32)
        throw invalid_request("Invalid IPv4 CIDR");
    const auto prefix = std::stoul(std::string(value));
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    if ((*network & ~mask) != 0) throw invalid_request("CIDR must be a canonical network address");
    return {*network, mask};
}

bool peer_allowed(std::string_view cidr_text, std::string_view peer) {
    const auto [network, mask] = cidr(cidr_text);
    const auto address = models::ip_network::address(peer);
    // An unreadable peer throws, whereas a readable one outside the block returns false, so
    // callers must handle both.
    if (!address) throw AwsError("AccessDenied", "Access denied", 403);
    const auto plain = address->unmapped();
    if (plain.v6) return false;
    const std::uint32_t value = (std::uint32_t{plain.address[0]} << 24) |
                                (std::uint32_t{plain.address[1]} << 16) |
                                (std::uint32_t{plain.address[2]} << 8) | plain.address[3];
    return (value & mask) == network;
}

bool outpost_id(std::string_view id) {
    return id.size() == 20 && id.starts_with("op-") &&
           std::all_of(id.begin() + 3, id.end(), route_hex);
}

// The first broken rule throws, so one run reports one problem even if several entries are wrong.
void check(const LocalRegionalConfig& config) {
    using models::config::refusal;
    using models::config::within;
    const std::string account_form = "an account id of 12 digits";
    // The lambdas take named references: a structured binding cannot be captured everywhere.
    for (const auto& entry : config.regions) {
        const auto& [region, route] = entry;
        if (region.empty())
            throw invalid_request(refusal("s3.regional.regions", "keyed by region names"));
        const auto& origin = route.origin;
        within("s3.regional.regions." + region + ".origin", [&] { endpoint_address(origin); });
    }
    for (const auto& entry : config.outposts) {
        const auto& [id, outpost] = entry;
        const auto& described = outpost;
        const std::string key = "s3.regional.outposts." + id;
        const auto require = [&](bool holds, std::string_view member, std::string_view accepted) {
            if (!holds) throw invalid_request(refusal(key + "." + std::string(member), accepted));
        };
        // The id is judged before the members, because `key`, which contains it, begins the names
        // in their messages.
        if (!outpost_id(id)) {
            throw invalid_request(refusal("s3.regional.outposts key `" + id + "`",
                                          "an Outpost id: \"op-\" and 17 hexadecimal digits"));
        }
        require(route_account_id(outpost.owner_account), "owner_account", account_form);
        require(outpost.capacity_bytes != 0, "capacity_bytes", "at least 1");
        require(!outpost.region.empty(), "region", "a region name");
        require(outpost.subnet_id.starts_with("subnet-"), "subnet_id",
                "an id beginning \"subnet-\"");
        require(outpost.security_group_id.starts_with("sg-"), "security_group_id",
                "an id beginning \"sg-\"");
        require(outpost.vpc_id.starts_with("vpc-"), "vpc_id", "an id beginning \"vpc-\"");
        for (std::size_t k = 0; k < outpost.shared_accounts.size(); ++k) {
            // The index counts from 0, so a bad second account is reported as
            // "shared_accounts[1]".
            require(route_account_id(outpost.shared_accounts[k]),
                    "shared_accounts[" + std::to_string(k) + "]", account_form);
        }
        // The parsers' own messages name no configuration key, so the key is passed along with the
        // call. Their results are dropped.
        within(key + ".route.origin", [&] { endpoint_address(described.route.origin); });
        within(key + ".cidr_block", [&] { cidr(described.cidr_block); });
    }
}

}  // namespace quoravin::services::s3control::regional
