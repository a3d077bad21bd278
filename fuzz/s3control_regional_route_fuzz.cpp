// Feeds arbitrary texts to the local route reader and the CIDR reader of the regional
// configuration. A route is either refused with its 400 or a socket address of its own family
// with a port other than 0; a CIDR is either refused with its 400 or a canonical network (no
// bit outside its mask, a mask of leading ones), which every peer check of it answers.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/s3control/regional/config.hpp"

namespace regional = quoravin::services::s3control::regional;
using quoravin::models::error::AwsError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        const auto address = regional::endpoint_address(input);
        const auto family = address.storage.ss_family;
        if (family == AF_INET) {
            if (address.length != sizeof(sockaddr_in) ||
                reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port == 0) {
                __builtin_trap();
            }
        } else if (family == AF_INET6) {
            if (address.length != sizeof(sockaddr_in6) ||
                reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port == 0) {
                __builtin_trap();
            }
        } else {
            __builtin_trap();
        }
        if (!input.starts_with("http://")) __builtin_trap();
    } catch (const AwsError& error) {
        if (error.status != 400) __builtin_trap();
    }
    try {
        const auto [network, mask] = regional::cidr(input);
        if ((network & ~mask) != 0 || (mask != 0 && (~mask & (~mask + 1)) != 0)) __builtin_trap();
        (void)regional::peer_allowed(input, "127.0.0.1");
    } catch (const AwsError& error) {
        if (error.status != 400) __builtin_trap();
    }
    return 0;
}
