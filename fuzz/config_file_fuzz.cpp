// Feeds arbitrary text to the configuration parser: it must give a Config or a ConfigError
// naming a key path, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clients/config_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        quoravin::clients::config_file::parse(text);
    } catch (const quoravin::clients::config_file::ConfigError& error) {
        if (std::string_view(error.what()).find(": ") == std::string_view::npos) __builtin_trap();
    }
    return 0;
}
