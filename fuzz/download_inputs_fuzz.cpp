// What the self-updater and the console helpers read from outside: published digest documents,
// redirect targets, listen addresses and text shown on a terminal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.hpp"
#include "models/failure.hpp"
#include "models/socket_address.hpp"
#include "update/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto digest = quoravin::update::parse_checksum(text);
        if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != digest.npos)
            __builtin_trap();
    } catch (const quoravin::Failure&) {
    }
    try {
        quoravin::update::require_secure_origin(text);
    } catch (const quoravin::Failure&) {
    }
    using quoravin::models::socket_address::SocketAddress;
    if (auto address = SocketAddress::parse(text)) {
        auto again = SocketAddress::parse(address->to_string());
        if (!again || again->to_string() != address->to_string()) __builtin_trap();
    }
    quoravin::console::safe(text);
    return 0;
}
