// Feeds arbitrary bytes, as a client would write a table's metadata file, to the document checks
// of S3 Tables and to the Iceberg type grammar: each either passes or refuses with its one 400
// "Invalid S3 Tables request", or (a file reference outside the warehouse) the 403 of the
// reference check; nothing else escapes. A document that passes names only references inside the
// warehouse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/s3tables/iceberg.hpp"

namespace iceberg = quoravin::services::s3tables::iceberg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string warehouse = "s3://tables-0/5a0c2b7e-0000-4000-8000-000000000001";
    try {
        const auto document = iceberg::parse_document(bytes);
        iceberg::check_document(document, warehouse, [&](const std::string& reference) {
            if (!reference.starts_with(warehouse + "/"))
                throw quoravin::AwsError("AccessDeniedException", "outside", 403);
            iceberg::s3_location(reference);
        });
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400 && error.status != 403) __builtin_trap();
    }
    try {
        iceberg::IdSet ids;
        iceberg::validate_iceberg_type(std::string(bytes), ids, 0);
    } catch (const quoravin::AwsError& error) {
        if (error.code != "BadRequestException" || error.status != 400) __builtin_trap();
    }
    try {
        iceberg::s3_location(bytes);
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400) __builtin_trap();
    }
    return 0;
}
