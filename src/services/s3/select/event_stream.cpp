/*
 * Builds the binary reply of a Select. `reply_body` cuts the output into payloads and passes each
 * to `frame`, which writes the lengths, the headers and the checksums around it. All integers go
 * out in big-endian order, whatever the host's own order.
 */
#include "services/s3/select/event_stream.hpp"

#include <zlib.h>

#include <fmt/format.h>

namespace quoravin::services::s3::select {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// The name's length takes one byte and the value's length two, so a name must stay under 256 bytes
// and a value under 65,536.
void put_header(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(static_cast<char>(name.size()));
    out.append(name);
    out.push_back(7);  // string
    out.push_back(static_cast<char>(value.size() >> 8));
    out.push_back(static_cast<char>(value.size()));
    out.append(value);
}

std::uint32_t crc_of(std::string_view bytes) {
    return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0),
                                              reinterpret_cast<const Bytef*>(bytes.data()),
                                              static_cast<uInt>(bytes.size())));
}

std::string counts_document(std::string_view element, const Counts& counts) {
    return fmt::format(
        "<{0}><BytesScanned>{1}</BytesScanned><BytesProcessed>{2}</BytesProcessed>"
        "<BytesReturned>{3}</BytesReturned></{0}>",
        element, counts.scanned, counts.processed, counts.returned);
}

}  // namespace

std::string frame(std::string_view event_type, std::string_view payload) {
    std::string headers;
    put_header(headers, ":message-type", "event");
    put_header(headers, ":event-type", event_type);
    put_header(headers, ":content-type",
               event_type == "Records" ? "application/octet-stream" : "text/xml");
    std::string message;
    // The 16 bytes are four 32-bit numbers: total length, headers length, prelude checksum and
    // message checksum.
    message.reserve(headers.size() + payload.size() + 16);
    put_u32(message, static_cast<std::uint32_t>(headers.size() + payload.size() + 16));
    put_u32(message, static_cast<std::uint32_t>(headers.size()));
    // Only the two lengths are in `message` at this point, so this checksum covers exactly those 8
    // bytes.
    put_u32(message, crc_of(message));
    message += headers;
    message.append(payload);
    // Covers everything before it, the prelude checksum included, so it has to be written last.
    put_u32(message, crc_of(message));
    return message;
}

std::string reply_body(std::string_view output, const Counts& counts, bool progress) {
    std::string body;
    // A Records message adds 101 bytes to its payload: 85 of headers and 16 of framing.
    body.reserve(output.size() + (output.size() / records_chunk_bytes + 1) * 101 + 512);
    // Cuts fall at byte offsets, so a record may span two messages; empty output yields no Records
    // message.
    for (std::size_t at = 0; at < output.size(); at += records_chunk_bytes) {
        body += frame("Records", output.substr(at, records_chunk_bytes));
    }
    if (progress) body += frame("Progress", counts_document("Progress", counts));
    body += frame("Stats", counts_document("Stats", counts));
    body += frame("End", "");
    return body;
}

}  // namespace quoravin::services::s3::select
