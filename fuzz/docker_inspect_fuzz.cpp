// The docker client's inspect output is read as it comes; anything may be in it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clients/docker/docker_cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        quoravin::clients::docker::parse_inspect(text, "ref");
    } catch (const quoravin::clients::ClientError&) {
    }
    return 0;
}
