/*
 * Turns the raw parts of an S3 request into what the handlers use: the payload, the key, XML
 * values and the headers to store. `body` is the main path: it undoes aws-chunked framing through
 * `chunks`, which reads its lines with `line`, and compares the payload with the given checksums
 * through `verify`. Faults in the framing end as "IncompleteBody", checksum mismatches as
 * "BadDigest".
 */
#include "routes/s3/decode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "models/s3/keys.hpp"
#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/checksum.hpp"

namespace quoravin::routes::s3::decode {

namespace {

using namespace std::string_view_literals;
namespace xml_reader = models::xml_reader;

AwsError incomplete() { return AwsError("IncompleteBody", "The request body is incomplete", 400); }

constexpr std::string_view checksum_prefix = "x-amz-checksum-";

// Names under the checksum prefix that carry no checksum.
constexpr std::array checksum_settings = {"x-amz-checksum-mode"sv, "x-amz-checksum-type"sv,
                                          "x-amz-checksum-algorithm"sv};

constexpr std::array stored_headers = {"content-type"sv,
                                       "cache-control"sv,
                                       "content-disposition"sv,
                                       "content-encoding"sv,
                                       "x-amz-website-redirect-location"sv,
                                       "x-amz-storage-class"sv,
                                       "x-amz-acl"sv,
                                       // never stored: the upload rules refuse it
                                       "x-amz-restore"sv};
// The last prefix has no trailing dash, so it matches the plain "x-amz-server-side-encryption" as
// well as the longer names that begin with it.
constexpr std::array stored_prefixes = {"x-amz-grant-"sv, "x-amz-meta-"sv, "x-amz-object-lock-"sv,
                                        "x-amz-server-side-encryption"sv};

// An unsigned 64-bit number in `base` with an optional leading "+"; nothing for anything else.
std::optional<std::uint64_t> unsigned_number(std::string_view text, int base) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // A second sign is refused here: "+5" gives 5, "++5" and "+-5" give nothing.
    if (text.empty() || text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Overflow sets `error`, and trailing characters leave `end` short of the text, so "12x" is
    // refused rather than read as 12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool lists_aws_chunked(std::string_view encoding) {
    while (true) {
        const auto comma = encoding.find(',');
        // Without a comma, `substr` takes the whole rest, so the last entry is compared before the
        // loop ends. In "gzip, aws-chunked" the second entry matches once its blank is trimmed.
        if (models::utf8::trim_white_space(encoding.substr(0, comma)) == "aws-chunked") return true;
        if (comma == std::string_view::npos) return false;
        encoding.remove_prefix(comma + 1);
    }
}

bool chunked_body(const AwsRequest& request) {
    const auto claimed = request.header("x-amz-content-sha256");
    if (claimed && claimed->starts_with("STREAMING-")) return true;
    const auto encoding = request.header("content-encoding");
    return encoding && models::utf8::valid(*encoding) && lists_aws_chunked(*encoding);
}

}  // namespace

// Returns the text up to the next CRLF and moves `position` past it. `position` moves only on
// success, since each failure throws first.
std::string line(std::string_view body, std::size_t& position) {
    // The first test keeps the unsigned subtraction from wrapping.
    if (position > body.size() || body.size() - position < 2) throw incomplete();
    const auto end = body.find("\r\n", position);
    if (end == std::string_view::npos) throw incomplete();
    auto text = body.substr(position, end - position);
    if (!models::utf8::valid(text)) throw incomplete();
    position = end + 2;
    return std::string(text);
}

// For "5\r\nhello\r\n0\r\n\r\n" the size line moves `position` to 3, the data to 8 and its CRLF to
// 10. The zero chunk ends the loop at 13, and the empty trailer line ends at 15, the size of the
// body.
Chunked chunks(std::string_view body) {
    Chunked result;
    std::size_t position = 0;
    while (true) {
        const auto header = line(body, position);
        // The size is hexadecimal, and a chunk extension after ";" is not part of the number.
        const auto size = unsigned_number(std::string_view(header).substr(0, header.find(';')), 16);
        if (!size) throw incomplete();
        if (*size == 0) break;
        // Compares by subtraction because adding a size near the 64-bit limit to `position` would
        // wrap. The first half guarantees that the second cannot go below zero; the two bytes are
        // the CRLF after the data.
        if (*size > body.size() - position || body.size() - position - *size < 2)
            throw incomplete();
        result.payload.append(body.substr(position, *size));
        position += *size;
        if (body.substr(position, 2) != "\r\n") throw incomplete();
        position += 2;
    }
    while (true) {
        const auto trailer = line(body, position);
        if (trailer.empty()) break;
        const auto colon = trailer.find(':');
        if (colon == std::string::npos) throw incomplete();
        // Lower case lets `verify` find the names. A repeated trailer keeps its last value.
        result.trailers[models::request::ascii_lower(trailer.substr(0, colon))] = std::string(
            models::utf8::trim_white_space(std::string_view(trailer).substr(colon + 1)));
    }
    // Bytes after the closing empty line make the body invalid.
    if (position != body.size()) throw incomplete();
    return result;
}

// Expects lower-case names. An unknown name under the checksum prefix, such as
// "x-amz-checksum-sha1", is refused before any digest is computed, and every checksum given has to
// match.
void verify(std::string_view payload, const HeaderMap& checksums) {
    for (const auto& [name, value] : checksums) {
        if (!name.starts_with(checksum_prefix)) continue;
        const bool supported = name == "x-amz-checksum-crc32" || name == "x-amz-checksum-sha256" ||
                               name == "x-amz-checksum-crc64nvme" ||
                               std::find(checksum_settings.begin(), checksum_settings.end(),
                                         name) != checksum_settings.end();
        if (!supported)
            throw AwsError("NotImplemented", "Checksum algorithm is not supported", 501);
    }
    const auto given = [&](std::string_view name) { return checksums.find(std::string(name)); };
    if (given("content-md5") == checksums.end() &&
        given("x-amz-checksum-crc32") == checksums.end() &&
        given("x-amz-checksum-sha256") == checksums.end() &&
        given("x-amz-checksum-crc64nvme") == checksums.end()) {
        return;  // nothing to compare: spare the digests
    }
    const auto digests = services::s3::checksum::compute(payload);
    const std::array<std::pair<std::string_view, const std::string*>, 4> expected = {{
        {"content-md5", &digests.md5},
        {"x-amz-checksum-crc32", &digests.crc32},
        {"x-amz-checksum-sha256", &digests.sha256},
        {"x-amz-checksum-crc64nvme", &digests.crc64nvme},
    }};
    for (const auto& [name, digest] : expected) {
        const auto found = given(name);
        if (found != checksums.end() && found->second != *digest)
            throw AwsError("BadDigest", "The checksum did not match", 400);
    }
}

std::string body(const AwsRequest& request) {
    std::string payload;
    HeaderMap checksums;
    if (chunked_body(request)) {
        auto decoded = chunks(request.body.view());
        const auto declared = request.header("x-amz-decoded-content-length");
        const auto length = declared ? unsigned_number(*declared, 10) : std::nullopt;
        // A missing or unreadable decoded length fails like a wrong one.
        if (!length || *length != decoded.payload.size()) throw incomplete();
        // Trailers are verified on their own first, because a header of the same name replaces the
        // trailer's value in `checksums` below. This way both values are compared.
        verify(decoded.payload, decoded.trailers);
        payload = std::move(decoded.payload);
        checksums = std::move(decoded.trailers);
    } else {
        payload = request.body.str();
    }
    // Completing an upload: the checksum headers describe the whole object, not this body.
    const bool completion = request.method == "POST" &&
                            std::any_of(request.query.begin(), request.query.end(),
                                        [](const auto& pair) { return pair.first == "uploadId"; });
    for (const auto& [name, value] : request.headers) {
        // "content-md5" describes this body even when an upload is completed, so it is kept in
        // both cases.
        if (name == "content-md5" || (!completion && name.starts_with(checksum_prefix)))
            checksums[name] = value;
    }
    verify(payload, checksums);
    return payload;
}

std::string key(std::string_view text) { return models::s3::keys::decode(text); }

std::unique_ptr<pugi::xml_document> xml(std::string_view bytes) {
    auto document = xml_reader::read(bytes);
    if (!document) throw AwsError("MalformedXML", "Malformed XML", 400);
    return document;
}

// Gives nothing both for a missing element and for one without text, so callers cannot tell the
// two apart.
std::optional<std::string> text(const pugi::xml_document& document, std::string_view name) {
    const auto found = xml_reader::find(document, name);
    if (!found) return std::nullopt;
    const auto value = xml_reader::text(found);
    if (!value) return std::nullopt;
    return std::string(*value);
}

HeaderMap headers(const AwsRequest& request) {
    HeaderMap stored;
    for (const auto& header : request.headers) {
        const auto& [name, value] = header;
        const std::string_view header_name = name;
        const bool kept =
            std::find(stored_headers.begin(), stored_headers.end(), name) != stored_headers.end() ||
            std::any_of(stored_prefixes.begin(), stored_prefixes.end(),
                        [&](auto prefix) { return header_name.starts_with(prefix); });
        if (!kept) continue;
        // "aws-chunked" describes the transfer framing that `body` removes, not the stored object.
        if (name == "content-encoding" && value.find("aws-chunked") != std::string::npos) continue;
        stored[name] = value;
    }
    return stored;
}

}  // namespace quoravin::routes::s3::decode
