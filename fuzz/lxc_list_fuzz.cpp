// The lxc client's list and operations output is read as it comes; anything may be in it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clients/lxc/lxc_cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        quoravin::clients::lxc::parse_info(text, "i-0abc");
    } catch (const quoravin::clients::ClientError&) {
    }
    try {
        quoravin::clients::lxc::parse_owned(text, quoravin::clients::machines::MachineOwner("/d"));
    } catch (const quoravin::clients::ClientError&) {
    }
    try {
        static const std::vector<std::string> names = {"i-0abc", "i-1", "probe"};
        quoravin::clients::lxc::parse_busy(text, names);
    } catch (const quoravin::clients::ClientError&) {
    }
    return 0;
}
