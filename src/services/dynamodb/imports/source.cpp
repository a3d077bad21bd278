/*
 * Turns the stored objects of an import into items and counts. read fetches the bodies one by one
 * and passes each to object_records, which decodes it and hands the text to the CSV or JSON line
 * parser. An object that cannot be decoded comes back as one empty Record and is merely counted,
 * whereas passing a size limit ends the whole read with an exception.
 */
#include "services/dynamodb/imports/source.hpp"

#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/dynamodb/imports/csv.hpp"
#include "services/dynamodb/imports/json_lines.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::imports::source {

namespace {

// Whether the line holds only white space. A line whose first byte past ASCII white space is a
// visible ASCII character is not, which spares decoding the whole line in the common case.
bool blank(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos) return true;
    const auto byte = static_cast<unsigned char>(line[first]);
    if (byte > 0x20 && byte < 0x7f) return false;
    // Control characters and bytes from 0x7f up land here, since a line may open with a multi-byte
    // space such as U+00A0.
    return models::utf8::trim_white_space(line).empty();
}

std::vector<Record> json_records(std::string_view text) {
    std::vector<Record> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves end at npos, and npos + 1 wraps to 0, which would
        // remove nothing and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (blank(line)) continue;
        out.push_back(json_lines::record(line));
    }
    return out;
}

}  // namespace

std::vector<Record> object_records(std::string_view bytes, const ImportRequest& request, const Limits& limits) {
    // Declared outside the branch because bytes becomes a view into it and is read until the
    // return.
    std::optional<std::string> inflated;
    if (request.input_compression_type == InputCompressionType::GZIP) {
        inflated = gzip_reader::inflate(bytes, limits.max_inflated_bytes);
        if (!inflated) return {Record{}};
        bytes = *inflated;
    }
    if (!models::utf8::valid(bytes)) return {Record{}};
    if (request.input_format == ImportFormat::CSV)
        return csv::records(bytes, request.input_format_options, request.table_creation_parameters.attribute_definitions);
    return json_records(bytes);
}

SourceRead read(const invocation::ObjectReader& reader, const ImportRequest& request, const Limits& limits) {
    const auto& source = request.s3_bucket_source;
    SourceRead out;
    for (const auto& key : reader.keys(source.s3_bucket, source.s3_key_prefix.value_or(""))) {
        const std::string body = reader.get(source.s3_bucket, key);
        out.processed_size_bytes += body.size();
        // The total counts bytes as stored, so gzip objects weigh their compressed size; reaching
        // the limit exactly still passes.
        if (out.processed_size_bytes > limits.max_stored_bytes)
            throw AwsError("LimitExceededException", "Local import limit of 1 GiB exceeded", 400);
        for (auto& record : object_records(body, request, limits)) {
            ++out.processed_item_count;
            if (record) out.items.push_back(std::move(*record));
            else ++out.invalid_records;
        }
    }
    return out;
}

}  // namespace quoravin::services::dynamodb::imports::source
