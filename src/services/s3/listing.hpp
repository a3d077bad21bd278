// Paged listings of a bucket's keys: the continuation token (the shared paging token, binding the
// page to the account, bucket, region, prefix and delimiter), the folding of
// keys into common prefixes, and the pages of current objects and of versions. Pages seek in the
// bucket's ordered maps, so a page costs O(page size × log n) whatever the bucket holds. Pure
// functions over one bucket record; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::listing {

using models::s3::Bucket;
using models::s3::ObjectPtr;

// Entry name → the key's current record, or null for a common prefix; in byte order of names.
using Entries = std::map<std::string, ObjectPtr, std::less<>>;

struct ListRequest {
    std::string prefix;
    std::string delimiter;    // empty: no folding
    std::string start_after;  // empty: from the start
    std::uint64_t max_keys = 1000;
    std::optional<std::string> continuation_token;
};

struct Entry {
    std::string name;
    ObjectPtr object;  // null for a common prefix
};

struct ListResult {
    std::vector<Entry> entries;
    std::optional<std::string> next_token;
};

// The token of a page of `bucket` listed by `account` with `prefix` and `delimiter` whose last
// entry is `last`: the shared paging token (models/aws/paging.hpp) of `last`, bound to them.
std::string encode_token(std::string_view account, const Bucket& bucket, std::string_view prefix,
                         std::string_view delimiter, std::string_view last);

// The name after which the page of a token starts; nothing without a token. Throws
// "InvalidArgument" "Invalid continuation token" (400) for a token that does not decode or was
// issued for another account, bucket, region, prefix or delimiter.
std::optional<std::string> decode_token(const std::optional<std::string>& token,
                                        const Bucket& bucket, std::string_view prefix,
                                        std::string_view delimiter, std::string_view account);

// The token of a page of ListBuckets listed by `account` with `prefix` and `region` (empty: any)
// whose last bucket is `last`; the same token, bound so that it is never read as a key token.
std::string encode_bucket_token(std::string_view account, std::string_view prefix,
                                std::string_view region, std::string_view last);

// The bucket name after which the page of a ListBuckets token starts; nothing without a token.
// Throws "InvalidArgument" "Invalid continuation token" (400) for a token that does not decode or
// was issued for another account, prefix or region.
std::optional<std::string> decode_bucket_token(const std::optional<std::string>& token,
                                               std::string_view account, std::string_view prefix,
                                               std::string_view region);

// The common prefix `key` (which begins with `prefix`) folds into: the key up to and including
// the first `delimiter` after the prefix (the whole key when it ends there); nothing when the
// delimiter is empty or does not occur after the prefix.
std::optional<std::string_view> common_prefix(std::string_view key, std::string_view prefix,
                                              std::string_view delimiter);

// Adds the entry of `key` (which begins with `prefix`) with its record: the key, or its common
// prefix without a record (replacing what that name held).
void add_entry(Entries& entries, std::string_view prefix, std::string_view delimiter,
               std::string_view key, const ObjectPtr& object);

// One page of the current objects of `bucket` (ListObjects, ListObjectsV2): the entries after
// the token's name (else after `start_after`), at most `max_keys`, with the next token when more
// remain and `max_keys` is not 0. Throws "InvalidArgument" "Invalid continuation token".
ListResult page(const Bucket& bucket, const ListRequest& request, std::string_view account);

struct VersionRequest {
    std::string prefix;
    std::string delimiter;
    std::string key_marker;
    std::optional<std::string> version_id_marker;
    std::uint64_t max_keys = 1000;
};

struct VersionEntry {
    std::string key;   // the key, or the common prefix
    ObjectPtr object;  // null for a common prefix
    bool latest = false;
};

struct VersionPage {
    std::vector<VersionEntry> entries;  // at most max_keys
    bool truncated = false;
};

// One page of every version of `bucket` (ListObjectVersions), newest first within a key: keys
// from `key_marker` on (that key itself only after its `version_id_marker`). Throws
// "InvalidArgument" "Invalid version marker" (400) when the marker names no version of the
// marker key.
VersionPage versions(const Bucket& bucket, const VersionRequest& request);

}  // namespace quoravin::services::s3::listing
