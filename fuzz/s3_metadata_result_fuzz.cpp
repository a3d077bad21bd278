// Feeds arbitrary bytes to the metadata-table writer's result reader, as a result file would
// hold them. The 500 and 403 refusals are expected outcomes; any other error, a crash or a
// location longer than the text it came from is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "models/error.hpp"
#include "services/s3/production_reports/iceberg_writer.hpp"

namespace reports = quoravin::services::s3::production_reports;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto location = reports::read_result(text);
        if (location.size() > text.size()) std::abort();
    } catch (const quoravin::AwsError& error) {
        if (error.status != 500 && error.status != 403) std::abort();
    }
    return 0;
}
