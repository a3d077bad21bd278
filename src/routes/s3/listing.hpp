// The key listings of a bucket: ListObjects, ListObjectsV2 and ListObjectVersions. Reads and
// checks the query parameters, takes one page from the S3 service object and renders the XML
// reply. Stateless; the pages read a published bucket record and take no lock of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/request.hpp"
#include "models/s3/records.hpp"
#include "models/xml.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::listing {

// The reply of a listing of `bucket`: versions (ListObjectVersions) or keys (ListObjects, or
// ListObjectsV2 for "list-type=2"). Throws "InvalidArgument" (400) for a bad parameter or
// continuation token, "NoSuchBucket" (404).
AwsResponse objects(const services::s3::S3Components& s3, const models::request::Pairs& query,
                    std::string_view bucket, bool versions);

// The "max-keys" parameter: 1000 when absent, else an unsigned decimal with an optional "+",
// at most 1000. Throws "InvalidArgument" "Invalid max-keys" (400).
std::uint64_t max_keys(const models::request::Pairs& query);

// `text`, percent-encoded byte by byte when `url` (encoding-type=url).
std::string encoded(std::string_view text, bool url);

// A "Contents" element for a key with its record, a "CommonPrefixes" element for a name
// without one.
XmlNode entry(std::string_view name, const models::s3::ObjectPtr& object, bool url);

// The entries of one page of a listing: its own elements (keys, versions, uploads) and its
// common prefixes, each in page order.
struct Entries {
    std::vector<XmlNode> items;
    std::vector<std::string> prefixes;
};

// Appends `entries` to `root` as S3 writes every listing: all its own elements first, then one
// "CommonPrefixes" per prefix (encoded when `url`), whatever order the names have between them.
void add_entries(XmlNode& root, Entries entries, bool url);

}  // namespace quoravin::routes::s3::listing
