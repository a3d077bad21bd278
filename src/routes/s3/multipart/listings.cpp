// ListParts and ListMultipartUploads. Both read the published bucket record without a gate and
// look at one bucket's uploads only; ListParts seeks its marker in the upload's part map, so a page
// costs its own size, not the upload's.
#include <algorithm>
#include <set>
#include <tuple>

#include "models/date_time.hpp"
#include "routes/s3/listing.hpp"
#include "routes/s3/multipart/multipart.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/components.hpp"
#include "services/s3/multipart/negotiation.hpp"
#include "services/s3/multipart/uploads.hpp"

namespace quoravin::routes::s3::multipart {

namespace {

constexpr std::uint64_t kMaxPage = 1000;

std::string listing_time(models::date_time::Instant instant) {
    return models::date_time::rfc3339(instant, models::date_time::Zone::Numeric);
}

// With repeated names the first value wins. An empty value counts as given, so the default does
// not replace it.
std::string first_value(const models::request::Pairs& query, std::string_view name,
                        std::string_view otherwise) {
    for (const auto& [key, value] : query) {
        if (key == name) return value;
    }
    return std::string(otherwise);
}

XmlNode owner() { return XmlNode("Owner").text("ID", "quoravin").text("DisplayName", "quoravin"); }

// One entry of ListMultipartUploads: an upload, or a common prefix (no upload).
struct UploadEntry {
    std::string key;
    models::date_time::Instant initiated{};
    std::string id;
    // Points into the bucket record, so the record must be held for as long as the entries are
    // used.
    const models::s3::MultipartUpload* upload = nullptr;

    // Orders by key, then start time, then id, the same order in which the markers resume. A
    // common prefix has an empty id and the default time.
    bool operator<(const UploadEntry& other) const {
        return std::tie(key, initiated, id) < std::tie(other.key, other.initiated, other.id);
    }
};

}  // namespace

std::uint64_t limit(const models::request::Pairs& query, std::string_view name) {
    std::string_view text;
    const std::string value = first_value(query, name, "1000");
    // `text` is a view of `value`, which therefore has to be a named local that outlives the loop.
    text = value;
    if (text.starts_with('+')) text.remove_prefix(1);
    // Refuses both an empty value and a lone "+".
    if (text.empty()) throw invalid_argument();
    std::uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') throw invalid_argument();
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication so that nothing wraps. After the digits
        // 1844674407370955161, a next digit of 5 gives exactly the 64-bit maximum and passes; with
        // a 6 the bound drops to 1844674407370955160 and the value is refused.
        if (number > (UINT64_MAX - digit) / 10) throw invalid_argument();
        number = number * 10 + digit;
    }
    // The cap comes after parsing: 5000 becomes 1000, but a number too large for 64 bits has
    // already been refused.
    return std::min(number, kMaxPage);
}

// The upload's stored headers carry the initiator under an internal entry; without it a fixed
// default is written.
XmlNode& initiator(XmlNode& parent, const models::s3::Headers& headers) {
    const auto found = headers.find(std::string(services::s3::multipart::initiator_entry));
    if (found == headers.end()) {
        return parent.add_child(
            XmlNode("Initiator").text("ID", "quoravin").text("DisplayName", "quoravin"));
    }
    // The display name is what follows the last slash, so an id ending in "user/team/ann" shows
    // "ann". An id without a slash is shown whole.
    const auto slash = found->second.rfind('/');
    const std::string name =
        slash == std::string::npos ? found->second : found->second.substr(slash + 1);
    return parent.add_child(
        XmlNode("Initiator").text("ID", found->second).text("DisplayName", name));
}

AwsResponse list_parts(const services::s3::S3Components& s3, const models::request::Pairs& query,
                       std::string_view bucket, const std::string& key,
                       const std::string& upload_id) {
    // The upload is looked up before the parameters are read, so a refusal from the lookup comes
    // before one for a bad marker. `upload` also keeps the part map alive for the pointers
    // collected below.
    const auto upload = s3.uploads().upload(bucket, key, upload_id);
    const auto marker = part_number(first_value(query, "part-number-marker", "0"));
    if (!marker) throw invalid_argument();
    const std::uint64_t page = limit(query, "max-parts");

    std::vector<const models::s3::ObjectPtr*> listed;
    std::vector<std::uint16_t> numbers;
    bool truncated = false;
    // Past 65535 the 16-bit sum would wrap to 0 and the listing would start over, so that marker
    // yields an empty page. A page size of 0 also lists nothing and is not reported as truncated.
    if (*marker < 65535 && page > 0) {
        for (auto it = upload->parts.lower_bound(static_cast<std::uint16_t>(*marker + 1));
             it != upload->parts.end(); ++it) {
            // The test comes before the part is added, so truncation means that a further part
            // really exists. With parts 1, 2 and 3, marker 1 and a page of 1, part 2 is listed,
            // part 3 ends the loop and the next marker is 2.
            if (listed.size() == page) {
                truncated = true;
                break;
            }
            numbers.push_back(it->first);
            listed.push_back(&it->second);
        }
    }
    XmlNode root("ListPartsResult");
    root.add_text("Bucket", std::string(bucket));
    root.add_text("Key", key);
    root.add_text("UploadId", upload_id);
    initiator(root, upload->headers);
    root.add_child(owner());
    root.add_text("StorageClass", "STANDARD");
    root.add_text("PartNumberMarker", static_cast<unsigned>(*marker));
    // A truncated page holds at least one part, because the loop runs for page sizes above 0;
    // `back()` therefore has an element.
    if (truncated) root.add_text("NextPartNumberMarker", static_cast<unsigned>(numbers.back()));
    root.add_text("MaxParts", page);
    root.add_text("IsTruncated", truncated);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto& part = **listed[i];
        XmlNode node("Part");
        node.add_text("PartNumber", static_cast<unsigned>(numbers[i]));
        node.add_text("LastModified", listing_time(part.modified));
        node.add_text("ETag", part.etag);
        node.add_text("Size", part.size);
        // A checksum element is written just for the headers stored with the part.
        for (const auto& [header, element] :
             {std::pair{"x-amz-checksum-crc32", "ChecksumCRC32"},
              std::pair{"x-amz-checksum-sha256", "ChecksumSHA256"},
              std::pair{"x-amz-checksum-crc64nvme", "ChecksumCRC64NVME"}}) {
            const auto found = part.headers.find(header);
            if (found != part.headers.end()) node.add_text(element, found->second);
        }
        root.add_child(std::move(node));
    }
    return s3family::encode::xml(std::move(root));
}

AwsResponse list_uploads(const services::s3::S3Components& s3, const models::request::Pairs& query,
                         std::string_view bucket) {
    const auto record = s3.bucket(bucket);
    const std::string prefix = first_value(query, "prefix", "");
    const std::string key_marker = first_value(query, "key-marker", "");
    const std::string id_marker = first_value(query, "upload-id-marker", "");
    const std::string delimiter = first_value(query, "delimiter", "");
    bool url = false;
    // The first "encoding-type" decides, and it is checked before "max-uploads", so a query with
    // both wrong is refused for the encoding.
    for (const auto& [name, value] : query) {
        if (name != "encoding-type") continue;
        if (value != "url") throw invalid_argument();
        url = true;
        break;
    }
    const std::uint64_t page = limit(query, "max-uploads");

    // The upload marker counts if it names an upload of this bucket whose key is the key marker.
    // The upload's start time is needed because uploads of one key are ordered by time before id.
    std::optional<models::date_time::Instant> marker_time;
    if (const auto* marked = record->uploads.find(id_marker);
        marked && (*marked)->key == key_marker) {
        marker_time = (*marked)->initiated;
    }
    std::vector<UploadEntry> entries;
    // Prefixes already added. The uploads are not walked in listing order, so keys of one group
    // need not be neighbours, and comparing with the previous entry would not be enough.
    std::set<std::string, std::less<>> seen;
    for (const auto& [id, upload] : record->uploads) {
        const std::string& key = upload->key;
        if (!key.starts_with(prefix)) continue;
        if (!delimiter.empty()) {
            // The search starts behind the requested prefix, so delimiters within it do not fold.
            // With prefix "a/" and delimiter "/", the key "a/b/c" gives the common prefix "a/b/".
            const auto at = key.find(delimiter, prefix.size());
            if (at != std::string::npos) {
                std::string common = key.substr(0, at + delimiter.size());
                // A group at or before the key marker belongs to an earlier page. If that page
                // ended on "a/b/", this keeps the group from coming back with its remaining keys.
                if (common <= key_marker) continue;
                if (seen.insert(common).second)
                    entries.push_back({std::move(common), {}, {}, nullptr});
                continue;
            }
        }
        if (key < key_marker) continue;
        // Uploads of the marker's own key continue after the marked upload, by time and then id.
        // Without an upload marker that could be matched, all uploads of that key are passed over.
        if (key == key_marker &&
            (id_marker.empty() || !marker_time ||
             std::tie(upload->initiated, id) <= std::tie(*marker_time, id_marker))) {
            continue;
        }
        entries.push_back({key, upload->initiated, id, upload.get()});
    }
    const bool truncated = page != 0 && page < entries.size();
    const std::size_t shown = std::min<std::size_t>(page, entries.size());
    // Just the first `shown` entries are put in order; the rest have served for the truncation
    // test and stay unsorted.
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(shown),
                      entries.end());

    const auto text = [&](std::string_view value) { return listing::encoded(value, url); };
    // The members in the order S3 writes them. The next markers are always there: past the last
    // entry shown when the page is truncated, else past its last upload (empty without one).
    const UploadEntry* next = nullptr;
    // Walks back from the end of the page. For an upload "a" followed by the prefix "b/", a
    // truncated page takes "b/" with an empty upload id, and a complete page takes "a" with its
    // id.
    for (std::size_t i = shown; i > 0 && !next; --i) {
        if (truncated || entries[i - 1].upload) next = &entries[i - 1];
    }
    XmlNode root("ListMultipartUploadsResult");
    root.add_text("Bucket", std::string(bucket));
    root.add_text("KeyMarker", text(key_marker));
    root.add_text("UploadIdMarker", id_marker);
    root.add_text("NextKeyMarker", next ? text(next->key) : std::string());
    root.add_text("NextUploadIdMarker", next ? next->id : std::string());
    if (!delimiter.empty()) root.add_text("Delimiter", text(delimiter));
    root.add_text("Prefix", text(prefix));
    if (url) root.add_text("EncodingType", "url");
    root.add_text("MaxUploads", page);
    root.add_text("IsTruncated", truncated);
    listing::Entries listed;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& entry = entries[i];
        // Prefixes are passed on unencoded because `add_entries` encodes them, whereas the keys of
        // uploads are encoded here. Encoding a prefix in both places would turn "/" into "%252F".
        if (!entry.upload) {
            listed.prefixes.push_back(entry.key);
            continue;
        }
        XmlNode node("Upload");
        node.add_text("Key", text(entry.key));
        node.add_text("UploadId", entry.id);
        initiator(node, entry.upload->headers);
        node.add_child(owner());
        node.add_text("StorageClass", "STANDARD");
        node.add_text("Initiated", listing_time(entry.initiated));
        listed.items.push_back(std::move(node));
    }
    listing::add_entries(root, std::move(listed), url);
    return s3family::encode::xml(std::move(root));
}

}  // namespace quoravin::routes::s3::multipart
