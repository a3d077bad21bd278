// The inputs of the 21 S3 Vectors operations as the request layer decodes them
// (routes/s3vectors/requests.hpp), one struct per operation with the members of the API's model,
// its bucket and index already resolved from their names or ARNs into the catalog's keys. A
// member holds its value or the refusal its decoding met (almost always the member error, which
// names no member), which the operation raises where it reads that member, so that a call is
// refused for the fault the operation meets first. What is judged against an index (a vector's
// metadata, a query's filter) stays the JSON value the call gave. Plain values; safe to share
// between threads.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/decoded_member.hpp"

namespace quoravin::services::s3vectors {

template <class T>
using Member = models::decoding::Member<T>;

using Text = Member<std::string>;
using Flag = Member<bool>;  // absent: false
using Count = Member<std::uint64_t>;
using Texts = Member<std::vector<std::string>>;
using TagMap = Member<std::map<std::string, std::string>>;

// The bucket's catalog key ("<region>/<name>"); the bucket key and index name; the key and the
// index a tag operation's resourceArn names.
using BucketKey = Member<std::string>;
using IndexKey = Member<std::pair<std::string, std::string>>;
using TagTarget = Member<std::pair<std::string, std::optional<std::string>>>;

// One page of a listing: maxResults within the listing's sizes, nextToken, and the compact text
// of the members the listing's tokens are bound to (the call's, without nextToken and maxResults:
// pages.hpp's scope_text).
struct PageRequest {
    Count max_results;
    Member<std::optional<std::string>> next_token;
    std::string scope;
};

// A vector's components as float32 values: an object {"float32": [finite numbers]}; their
// number is judged against the index.
using Components = Member<std::vector<float>>;

struct CreateVectorBucket {
    static constexpr bool read_only = false;
    Text vector_bucket_name;
    Member<nlohmann::json> encryption_configuration;  // the setting to store
    TagMap tags;
};
struct GetVectorBucket {
    static constexpr bool read_only = true;
    BucketKey bucket;
};
struct ListVectorBuckets {
    static constexpr bool read_only = true;
    Text prefix;  // "" when absent
    PageRequest page;
};
struct DeleteVectorBucket {
    static constexpr bool read_only = false;
    BucketKey bucket;
};
struct PutVectorBucketPolicy {
    static constexpr bool read_only = false;
    BucketKey bucket;
    Text policy;
};
struct GetVectorBucketPolicy {
    static constexpr bool read_only = true;
    BucketKey bucket;
};
struct DeleteVectorBucketPolicy {
    static constexpr bool read_only = false;
    BucketKey bucket;
};
struct PutVectorBucketDefaultIndexMode {
    static constexpr bool read_only = false;
    BucketKey bucket;
    Text default_index_mode;
};
struct CreateIndex {
    static constexpr bool read_only = false;
    BucketKey bucket;
    Text index_name;
    Count dimension;  // 1 to 4096
    Text data_type;
    Text distance_metric;
    Texts non_filterable_metadata_keys;  // none when metadataConfiguration is absent
    std::optional<Member<nlohmann::json>> encryption_configuration;  // absent: the bucket's
    TagMap tags;
};
struct GetIndex {
    static constexpr bool read_only = true;
    IndexKey index;
};
struct ListIndexes {
    static constexpr bool read_only = true;
    BucketKey bucket;
    Text prefix;
    PageRequest page;
};
struct DeleteIndex {
    static constexpr bool read_only = false;
    IndexKey index;
};
struct UpdateIndexMode {
    static constexpr bool read_only = false;
    IndexKey index;
    Text index_mode;
};
struct TagResource {
    static constexpr bool read_only = false;
    TagTarget resource;
    TagMap tags;  // required
};
struct UntagResource {
    static constexpr bool read_only = false;
    TagTarget resource;
    Texts tag_keys;
};
struct ListTagsForResource {
    static constexpr bool read_only = true;
    TagTarget resource;
};

// One vector of a PutVectors: its key (1 to 1024 characters), components and metadata (none
// when absent); an element with another member is refused whole.
struct PutInputVector {
    Text key;
    Components data;
    std::optional<nlohmann::json> metadata;
};
struct PutVectors {
    static constexpr bool read_only = false;
    IndexKey index;
    Member<std::vector<Member<PutInputVector>>> vectors;  // 1 to 500
};
struct GetVectors {
    static constexpr bool read_only = true;
    IndexKey index;
    Texts keys;  // 1 to 100 vector keys
    Flag return_data;
    Flag return_metadata;
};
struct DeleteVectors {
    static constexpr bool read_only = false;
    IndexKey index;
    Texts keys;  // 1 to 500 vector keys
};
struct ListVectors {
    static constexpr bool read_only = true;
    IndexKey index;
    Count segment_count;          // 1 to 16, 1 when absent
    Count segment_index;          // 0 to 15, 0 when absent
    bool segments_paired = true;  // both given or neither
    Flag return_data;
    Flag return_metadata;
    PageRequest page;
};
struct QueryVectors {
    static constexpr bool read_only = true;
    IndexKey index;
    Components query_vector;  // required
    Count top_k;              // 1 to 10000
    Member<std::optional<std::string>> query_mode;
    std::optional<nlohmann::json> filter;
    Flag return_metadata;
    Flag return_distance;
    PageRequest page;
};

// The input of any operation.
using Request =
    std::variant<CreateVectorBucket, GetVectorBucket, ListVectorBuckets, DeleteVectorBucket,
                 PutVectorBucketPolicy, GetVectorBucketPolicy, DeleteVectorBucketPolicy,
                 PutVectorBucketDefaultIndexMode, CreateIndex, GetIndex, ListIndexes, DeleteIndex,
                 UpdateIndexMode, TagResource, UntagResource, ListTagsForResource, PutVectors,
                 GetVectors, DeleteVectors, ListVectors, QueryVectors>;

}  // namespace quoravin::services::s3vectors
