// Feeds arbitrary bytes as the stored restore record of an object version. A record that reads
// is written back to a text that reads as the same record; every other text is refused with
// "InternalFailure" "Invalid archive state" and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/s3/archive/state.hpp"

namespace archive = quoravin::services::s3::archive;
using quoravin::models::error::AwsError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quoravin::models::s3::Object object;
    object.headers[std::string(archive::restore_header)] =
        std::string(reinterpret_cast<const char*>(data), size);
    try {
        const auto read = archive::restore(object);
        if (!read) std::abort();
        archive::save(object, *read);
        const auto again = archive::restore(object);
        if (!again || again->id != read->id || again->state != read->state ||
            again->attempts != read->attempts || again->expires != read->expires) {
            std::abort();
        }
    } catch (const AwsError& error) {
        if (error.code != "InternalFailure" || error.status != 500) std::abort();
    }
    return 0;
}
