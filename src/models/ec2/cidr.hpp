// An IPv4 network block as VPCs, subnets, routes and firewall rules hold it: the network address
// and the prefix length. A plain value; parsing and display are pure functions, safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::ec2::cidr {

struct Cidr {
    std::uint32_t address = 0;  // the four octets as one big-endian number
    std::uint8_t prefix = 0;    // 0 to 32

    // "10.0.0.0/16": four decimal octets (0 to 255, no leading zero, no sign, no white space),
    // "/", a prefix of one or more digits (one leading "+" allowed) of at most 32. Nothing when
    // the text is anything else or the address has a bit set past the prefix: host bits are
    // never cleared silently. Callers word their own error.
    static std::optional<Cidr> parse(std::string_view text);

    // The dotted-decimal address, "/" and the prefix, as parse reads it back.
    std::string to_string() const;
    // The block's last address (every host bit set).
    std::uint32_t last() const {
        if (prefix == 0) return UINT32_MAX;
        return prefix >= 32 ? address : address | (UINT32_MAX >> prefix);
    }

    bool operator==(const Cidr&) const = default;
};

}  // namespace quoravin::models::ec2::cidr
