// Feeds arbitrary bytes to the reader of EC2's kept launches, as a damaged or foreign file in the
// launch journal would give them. Any input either reads to a launch whose file is exactly the
// input (so no changed byte reads as another launch) or throws ClientError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clients/client_error.hpp"
#include "clients/launches/launch_journal.hpp"

namespace launches = quoravin::clients::launches;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        quoravin::clients::machines::MachineNotes notes;
        const auto spec = launches::parse_launch(input, &notes);
        if (launches::serialized_launch(spec, notes) != input) __builtin_trap();
    } catch (const quoravin::clients::ClientError&) {
    }
    return 0;
}
