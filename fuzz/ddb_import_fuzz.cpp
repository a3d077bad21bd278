// Feeds arbitrary bytes to the readers of DynamoDB imports: the bounded gzip reader (a small
// limit, so that a bomb is cut early), the CSV records with the first byte as the delimiter,
// every line as a DynamoDB JSON line, and the whole bytes as one gzip object of each format.
// Each must give records, never crash, hang or read out of bounds; an inflated text never
// exceeds its limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/dynamodb/imports/csv.hpp"
#include "services/dynamodb/imports/gzip_reader.hpp"
#include "services/dynamodb/imports/json_lines.hpp"
#include "services/dynamodb/imports/source.hpp"

namespace {

namespace imports = quoravin::services::dynamodb::imports;
using quoravin::models::dynamodb::key::ScalarType;

const imports::csv::Definitions& definitions() {
    static const imports::csv::Definitions fixed{{"pk", ScalarType::S}, {"n", ScalarType::N}, {"b", ScalarType::B}};
    return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t limit = 1 << 20;
    if (const auto text = imports::gzip_reader::inflate(bytes, limit); text && text->size() > limit)
        __builtin_trap();

    if (!bytes.empty()) {
        quoravin::models::dynamodb::imports::CsvOptions options;
        options.delimiter = bytes.front();
        (void)imports::csv::records(bytes.substr(1), options, definitions());
    }
    (void)imports::csv::records(bytes, std::nullopt, definitions());

    std::string_view rest = bytes;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        (void)imports::json_lines::record(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    imports::source::Limits limits_of_objects;
    limits_of_objects.max_inflated_bytes = limit;
    for (const auto format : {quoravin::models::dynamodb::imports::ImportFormat::CSV,
                              quoravin::models::dynamodb::imports::ImportFormat::DYNAMODB_JSON}) {
        quoravin::models::dynamodb::imports::ImportRequest request;
        request.input_format = format;
        request.input_compression_type = quoravin::models::dynamodb::imports::InputCompressionType::GZIP;
        request.table_creation_parameters.attribute_definitions = definitions();
        (void)imports::source::object_records(bytes, request, limits_of_objects);
    }
    return 0;
}
