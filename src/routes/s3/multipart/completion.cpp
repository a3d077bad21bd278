// The reader of the CompleteMultipartUpload document: `Part` elements with their number, ETag
// and checksum elements, in document order.
#include <array>
#include <pugixml.hpp>

#include "models/decimal.hpp"
#include "models/s3/operation.hpp"
#include "models/xml_reader.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/multipart/multipart.hpp"

namespace quoravin::routes::s3::multipart {

namespace {

namespace xml_reader = models::xml_reader;

AwsError malformed_completion() { return AwsError("MalformedXML", "Malformed XML", 400); }

struct ChecksumElement {
    std::string_view element;
    std::string_view header;
};

// Maps the element names to the header names that serve as keys of the checksum map. ListParts
// looks up a stored part's checksums under the same header names, so the two lists have to agree.
constexpr std::array<ChecksumElement, 3> kChecksumElements = {{
    {"ChecksumCRC32", "x-amz-checksum-crc32"},
    {"ChecksumSHA256", "x-amz-checksum-sha256"},
    {"ChecksumCRC64NVME", "x-amz-checksum-crc64nvme"},
}};

// The text of the first descendant element named `name`; malformed when missing or textless.
std::string descendant_text(const pugi::xml_node& part, std::string_view name) {
    const auto found = xml_reader::find(part, name);
    if (!found) throw malformed_completion();
    const auto text = xml_reader::text(found);
    if (!text) throw malformed_completion();
    return std::string(*text);
}

}  // namespace

// The bound of 65535 makes the narrowing cast lossless. Zero is accepted, and ListParts relies on
// that for its default marker "0".
std::optional<std::uint16_t> part_number(std::string_view text) {
    const auto number = models::decimal::parse_unsigned(text, 65535);
    if (!number) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
}

services::s3::multipart::Completion read_completion(std::string_view document) {
    // pugixml nodes are handles into their document, so `parsed` has to live as long as `root` and
    // the parts are in use.
    const auto parsed = decode::xml(document);
    const auto root = parsed->document_element();
    if (xml_reader::local_name(root) != "CompleteMultipartUpload") throw malformed_completion();
    services::s3::multipart::Completion completion;
    for (auto part = root.first_child(); part; part = part.next_sibling()) {
        // Whitespace text and comments between the elements are passed over; an element other than
        // "Part" is refused.
        if (part.type() != pugi::node_element) continue;
        if (xml_reader::local_name(part) != "Part") throw malformed_completion();
        const auto number = part_number(descendant_text(part, "PartNumber"));
        if (!number) throw malformed_completion();
        services::s3::multipart::ChecksumMap checksums;
        // Checksums are taken from direct children, whereas PartNumber and ETag are searched for
        // at any depth below the part.
        for (auto child = part.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            const auto name = xml_reader::local_name(child);
            if (!name.starts_with("Checksum")) continue;
            const auto known =
                std::find_if(kChecksumElements.begin(), kChecksumElements.end(),
                             [&](const ChecksumElement& entry) { return entry.element == name; });
            // An unlisted name that starts with "Checksum" is refused, not skipped, so a client
            // never believes that a checksum was taken into account when it was not.
            if (known == kChecksumElements.end()) throw models::s3::operation::not_supported();
            const auto text = xml_reader::text(child);
            // An element without text is kept as an empty value, unlike PartNumber and ETag, which
            // must have text. `emplace` does not overwrite, so a second element of the same kind
            // is noticed and refused.
            if (!checksums.emplace(known->header, text ? std::string(*text) : std::string())
                     .second) {
                throw malformed_completion();
            }
        }
        // Parts keep document order, and their order is not checked here. A number that occurs
        // twice stays twice in `parts`, while its later checksums replace the earlier ones.
        completion.parts.push_back({*number, descendant_text(part, "ETag")});
        completion.part_checksums.insert_or_assign(*number, std::move(checksums));
    }
    return completion;
}

}  // namespace quoravin::routes::s3::multipart
