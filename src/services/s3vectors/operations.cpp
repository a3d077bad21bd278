// The 21 operations: vector buckets, their policies, default index modes and tags, indexes, and
// the vectors of an index with the similarity query.
#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "services/s3vectors/distance.hpp"
#include "services/s3vectors/filters.hpp"
#include "services/s3vectors/pages.hpp"
#include "services/s3vectors/resolve.hpp"
#include "services/s3vectors/validation.hpp"
#include "services/s3vectors/vector_store.hpp"

namespace quoravin::services::s3vectors {

namespace {

using models::s3vectors::Tags;
using nlohmann::json;

// Tested with >= before the insert, so the 100th bucket of a region is accepted and the 101st
// refused. Buckets of other regions do not count.
constexpr std::size_t buckets_per_region = 100;
constexpr std::size_t indexes_per_bucket = 100;
// Compared with the size after the put, using >, so an index may hold exactly this many.
constexpr std::size_t vectors_per_index = 100'000;
constexpr std::size_t most_put = 500;
constexpr std::size_t most_get = 100;
constexpr std::size_t most_deleted = 500;
constexpr std::uint64_t most_top_k = 10'000;

// The same answer serves a missing bucket, a missing index and a bucket without a policy; a caller
// cannot tell them apart by the error.
AwsError not_found() {
    return AwsError("NotFoundException", "Vector resource does not exist", 404);
}

AwsError exists() { return AwsError("ConflictException", "Vector resource already exists", 409); }

// `key` is "region/name", as CreateVectorBucket builds it. The reference points into the catalog's
// own record, so it must not outlive that record, and changes go through a copy (`edit_bucket`).
const VectorBucket& bucket_at(const VectorCatalog& catalog, const std::string& key) {
    const auto* found = catalog.buckets.find(key);
    if (found == nullptr) throw not_found();
    return **found;
}

const VectorIndex& index_at(const VectorBucket& bucket, const std::string& name) {
    const auto* found = bucket.indexes.find(name);
    if (found == nullptr) throw not_found();
    return **found;
}

// `measure` has to run while the record is still mutable: what is returned is a pointer to const,
// which later readers share. Call it after the last edit.
BucketPtr sealed(VectorBucket bucket) {
    models::s3vectors::measure(bucket);
    return std::make_shared<const VectorBucket>(std::move(bucket));
}

IndexPtr sealed(VectorIndex index) {
    models::s3vectors::measure(index);
    return std::make_shared<const VectorIndex>(std::move(index));
}

// Writes the bucket of `key` with `edit` applied.
template <class Edit>
void edit_bucket(Change& change, const std::string& key, Edit&& edit) {
    // The edit works on a copy taken from the change's state, and the stored record is replaced in
    // one step. If the bucket is missing or `edit` throws, `put_bucket` is not reached and nothing
    // is written.
    VectorBucket next = bucket_at(change.state(), key);
    edit(next);
    change.put_bucket(key, sealed(std::move(next)));
}

// Writes the index `name` of the bucket of `key` with `edit` applied.
template <class Edit>
void edit_index(Change& change, const std::string& key, const std::string& name, Edit&& edit) {
    // The index is copied, edited and sealed inside the bucket's own edit, so it is measured
    // before the bucket that holds it is. A missing index throws from within and leaves the bucket
    // unwritten as well.
    edit_bucket(change, key, [&](VectorBucket& bucket) {
        VectorIndex next = index_at(bucket, name);
        edit(next);
        bucket.indexes.insert_or_assign(name, sealed(std::move(next)));
    });
}

// The short form for listings; the index mode and encryption appear in the GetVectorBucket reply
// instead.
json bucket_summary(const VectorBucket& bucket) {
    return json{{"creationTime", bucket.creation_time},
                {"vectorBucketArn", bucket.arn},
                {"vectorBucketName", bucket.name}};
}

json index_summary(const VectorIndex& index) {
    return json{
        {"creationTime", index.creation_time}, {"indexArn", index.arn}, {"indexName", index.name}};
}

// Shared by the bucket and index listings, which differ in the reply member they fill.
Listing listing(const Call& call, std::string_view member, std::uint64_t revision) {
    return Listing{member, 500, 500, false, call.region, call.operation, revision};
}

}  // namespace

json handle(const Call& call, const CreateVectorBucket& input, const VectorCatalog& catalog,
            Change* change) {
    // The checks run in the order name, conflict, quota, so repeating a name in a full region
    // answers with the conflict and not the quota error.
    const auto& name = *input.vector_bucket_name;
    validation::name(name);
    // The region is part of the key, so two regions can each hold a bucket of the same name.
    const auto key = call.region + "/" + name;
    if (catalog.buckets.contains(key)) throw exists();
    std::size_t in_region = 0;
    // The catalog spans regions, so the count walks every bucket and adds 1 for a region match and
    // 0 otherwise.
    for (const auto& [other, bucket] : catalog.buckets) in_region += bucket->region == call.region;
    if (in_region >= buckets_per_region) throw quota_exceeded();
    VectorBucket bucket;
    bucket.name = name;
    bucket.arn = bucket_arn(call.region, call.store.account(), name);
    bucket.region = call.region;
    bucket.owner = std::string(call.owner);
    bucket.creation_time = call.now;
    // The default mode follows from the creation time alone: before the cutoff "CLASSIC", from the
    // cutoff on "ENHANCED".
    bucket.default_index_mode = call.now < validation::classic_cutoff ? "CLASSIC" : "ENHANCED";
    bucket.encryption = *input.encryption_configuration;
    bucket.tags = *input.tags;
    // Copied for the reply before the bucket is moved into its sealed record.
    auto arn = bucket.arn;
    change->put_bucket(key, sealed(std::move(bucket)));
    return json{{"vectorBucketArn", std::move(arn)}};
}

json handle(const Call&, const GetVectorBucket& input, const VectorCatalog& catalog, Change*) {
    const auto& bucket = bucket_at(catalog, *input.bucket);
    return json{{"vectorBucket",
                 {{"creationTime", bucket.creation_time},
                  {"defaultIndexMode", bucket.default_index_mode},
                  {"encryptionConfiguration", bucket.encryption},
                  {"vectorBucketArn", bucket.arn},
                  {"vectorBucketName", bucket.name}}}};
}

json handle(const Call& call, const ListVectorBuckets& input, const VectorCatalog& catalog,
            Change*) {
    const auto& prefix = *input.prefix;
    // Keys are sorted, so those sharing this start are contiguous: the scan begins at the first
    // candidate and stops at the first key without it. Prefix "log" in us-east-1 gives
    // "us-east-1/log"; an empty prefix gives "us-east-1/" and so the whole region. The slash keeps
    // out regions whose names merely begin alike.
    const auto start = call.region + "/" + prefix;
    std::vector<json> items;
    for (auto it = catalog.buckets.lower_bound(start);
         it != catalog.buckets.end() && it->first.starts_with(start); ++it) {
        if (it->second->region == call.region) items.push_back(bucket_summary(*it->second));
    }
    return paginate(items, input.page, listing(call, "vectorBuckets", catalog.revision));
}

json handle(const Call&, const DeleteVectorBucket& input, const VectorCatalog& catalog,
            Change* change) {
    const auto& key = *input.bucket;
    // A missing bucket throws 404 first; one that still has indexes is refused, so deleting a
    // bucket does not silently drop its vectors.
    if (!bucket_at(catalog, key).indexes.empty()) {
        throw AwsError("ConflictException", "Vector bucket contains indexes", 409);
    }
    // A null record removes the key.
    change->put_bucket(key, nullptr);
    return json::object();
}

json handle(const Call&, const PutVectorBucketPolicy& input, const VectorCatalog& catalog,
            Change* change) {
    const auto& key = *input.bucket;
    const auto& bucket = bucket_at(catalog, key);
    // A copy, because the text is moved into the record below. It is checked against the bucket's
    // ARN before the edit, so a refused policy leaves the stored one in place.
    auto text = *input.policy;
    validation::policy(text, bucket.arn);
    edit_bucket(*change, key, [&](VectorBucket& next) { next.policy = std::move(text); });
    return json::object();
}

json handle(const Call&, const GetVectorBucketPolicy& input, const VectorCatalog& catalog,
            Change*) {
    const auto& bucket = bucket_at(catalog, *input.bucket);
    if (!bucket.policy) throw not_found();
    return json{{"policy", *bucket.policy}};
}

json handle(const Call&, const DeleteVectorBucketPolicy& input, const VectorCatalog&,
            Change* change) {
    // No lookup is needed first: `edit_bucket` throws 404 for a missing bucket. Resetting a policy
    // that is not there does nothing, so a repeated delete succeeds.
    edit_bucket(*change, *input.bucket, [](VectorBucket& next) { next.policy.reset(); });
    return json::object();
}

json handle(const Call&, const PutVectorBucketDefaultIndexMode& input, const VectorCatalog& catalog,
            Change* change) {
    const auto& key = *input.bucket;
    const auto& bucket = bucket_at(catalog, key);
    const auto& mode = *input.default_index_mode;
    // The modes allowed depend on when the bucket was created, so the record is read before the
    // edit.
    validation::mode(mode, bucket.creation_time);
    // Existing indexes keep their mode, because CreateIndex copies the default at creation; the
    // new value applies to indexes created from now on.
    edit_bucket(*change, key, [&](VectorBucket& next) { next.default_index_mode = mode; });
    return json::object();
}

json handle(const Call& call, const CreateIndex& input, const VectorCatalog& catalog,
            Change* change) {
    const auto& key = *input.bucket;
    const auto& bucket = bucket_at(catalog, key);
    const auto& name = *input.index_name;
    validation::name(name);
    // A name already taken, then a full bucket, is reported before the data type and metric are
    // examined below.
    if (bucket.indexes.contains(name)) throw exists();
    if (bucket.indexes.size() >= indexes_per_bucket) throw quota_exceeded();
    VectorIndex index;
    index.dimension = *input.dimension;
    // The type is not stored, since one value is accepted; GetIndex answers it as a constant.
    // Admitting another type means adding a field to the record and changing that reply.
    if (*input.data_type != "float32") throw validation::member_error();
    index.distance_metric = *input.distance_metric;
    if (index.distance_metric != "euclidean" && index.distance_metric != "cosine") {
        throw validation::member_error();
    }
    index.non_filterable_keys = *input.non_filterable_metadata_keys;
    index.arn = bucket.arn + "/index/" + name;
    const auto& encryption = input.encryption_configuration;
    // The request's own configuration wins; without one the index takes a copy of the bucket's.
    index.encryption = encryption ? **encryption : bucket.encryption;
    index.tags = *input.tags;
    index.name = name;
    index.owner = std::string(call.owner);
    index.creation_time = call.now;
    index.mode = bucket.default_index_mode;
    auto arn = index.arn;
    // The lambda moves `index` away, so it must run once, as `edit_bucket` does. The ARN for the
    // reply was copied beforehand.
    edit_bucket(*change, key, [&](VectorBucket& next) {
        next.indexes.insert_or_assign(name, sealed(std::move(index)));
    });
    return json{{"indexArn", std::move(arn)}};
}

json handle(const Call&, const GetIndex& input, const VectorCatalog& catalog, Change*) {
    const auto& [key, name] = *input.index;
    const auto& bucket = bucket_at(catalog, key);
    const auto& index = index_at(bucket, name);
    return json{
        {"index",
         {{"creationTime", index.creation_time},
          {"dataType", "float32"},
          {"dimension", index.dimension},
          {"distanceMetric", index.distance_metric},
          {"encryptionConfiguration", index.encryption},
          {"indexArn", index.arn},
          {"indexMode", index.mode},
          {"indexName", index.name},
          {"metadataConfiguration", {{"nonFilterableMetadataKeys", index.non_filterable_keys}}},
          {"vectorBucketName", bucket.name}}}};
}

json handle(const Call& call, const ListIndexes& input, const VectorCatalog& catalog, Change*) {
    const auto& bucket = bucket_at(catalog, *input.bucket);
    const auto& prefix = *input.prefix;
    std::vector<json> items;
    // Indexes are keyed by bare name inside their bucket, so the prefix is the start of the scan
    // without a region. No match leaves `items` empty, which is not an error.
    for (auto it = bucket.indexes.lower_bound(prefix);
         it != bucket.indexes.end() && it->first.starts_with(prefix); ++it) {
        items.push_back(index_summary(*it->second));
    }
    return paginate(items, input.page, listing(call, "indexes", catalog.revision));
}

json handle(const Call&, const DeleteIndex& input, const VectorCatalog& catalog, Change* change) {
    const auto& [key, found] = *input.index;
    // A plain reference for the lambda to capture, as not every compiler accepts capturing a
    // structured binding.
    const auto& name = found;
    // Called for its 404; the result is dropped. Without it, erasing an unknown name would pass as
    // a successful delete. Unlike a bucket, an index need not be empty, and its vectors go with
    // it.
    index_at(bucket_at(catalog, key), name);
    edit_bucket(*change, key, [&](VectorBucket& next) { next.indexes.erase(name); });
    return json::object();
}

json handle(const Call&, const UpdateIndexMode& input, const VectorCatalog& catalog,
            Change* change) {
    const auto& [key, name] = *input.index;
    const auto& bucket = bucket_at(catalog, key);
    // Called for its 404, so a missing index is reported ahead of an invalid mode.
    index_at(bucket, name);
    const auto& mode = *input.index_mode;
    // It is the bucket's creation time that decides which modes are allowed, not the index's.
    validation::mode(mode, bucket.creation_time);
    edit_index(*change, key, name, [&](VectorIndex& next) { next.mode = mode; });
    return json::object();
}

namespace {

// The tags of the tag operations' target, after checking that it exists.
const Tags& target_tags(const VectorCatalog& catalog, const std::string& key,
                        const std::optional<std::string>& index) {
    // No index name means that the bucket itself is the target. Both arms below are lvalues of the
    // same type, so the result refers into the catalog and not to a temporary.
    const auto& bucket = bucket_at(catalog, key);
    return index ? index_at(bucket, *index).tags : bucket.tags;
}

void write_tags(Change& change, const std::string& key, const std::optional<std::string>& index,
                Tags tags) {
    // Replaces the whole tag set, so callers pass the merged or reduced set and not just the
    // difference.
    if (index) {
        edit_index(change, key, *index, [&](VectorIndex& next) { next.tags = std::move(tags); });
    } else {
        edit_bucket(change, key, [&](VectorBucket& next) { next.tags = std::move(tags); });
    }
}

}  // namespace

json handle(const Call&, const TagResource& input, const VectorCatalog& catalog, Change* change) {
    const auto& [key, index] = *input.resource;
    // A copy to merge into: given tags overwrite those of the same key and the others stay. With
    // a, b and c stored, tagging b and d gives four tags.
    auto tags = target_tags(catalog, key, index);
    for (const auto& [tag, value] : *input.tags) tags[tag] = value;
    // The limit applies to the merged set, not to the request, and is checked before anything is
    // written.
    if (tags.size() > validation::tag_limits.most_tags) throw validation::member_error();
    write_tags(*change, key, index, std::move(tags));
    return json::object();
}

json handle(const Call&, const UntagResource& input, const VectorCatalog& catalog, Change* change) {
    const auto& [key, index] = *input.resource;
    auto tags = target_tags(catalog, key, index);
    // Erasing a key that is not there does nothing, so unknown tag keys are no error.
    for (const auto& tag : *input.tag_keys) tags.erase(tag);
    write_tags(*change, key, index, std::move(tags));
    return json::object();
}

json handle(const Call&, const ListTagsForResource& input, const VectorCatalog& catalog, Change*) {
    const auto& [key, index] = *input.resource;
    return json{{"tags", json(target_tags(catalog, key, index))}};
}

namespace {

// The bucket key and the index of a vector operation's target (404 when either is missing).
std::pair<std::string, const VectorIndex*> target_index(const IndexKey& target,
                                                        const VectorCatalog& catalog) {
    const auto& [key, name] = *target;
    const auto& index = index_at(bucket_at(catalog, key), name);
    // The pointer is not null, and points into the catalog's record, so it is valid as long as
    // that record is.
    return {key, &index};
}

}  // namespace

json handle(const Call& call, const PutVectors& input, const VectorCatalog& catalog,
            Change* change) {
    const auto [key, index] = target_index(input.index, catalog);
    const auto& given = *input.vectors;
    // The new vectors are built and checked here first and written in one edit at the end, so a
    // single bad element refuses the whole request and leaves the index as it was.
    std::vector<std::pair<std::string, models::s3vectors::VectorPtr>> written;
    written.reserve(given.size());
    std::unordered_set<std::string> seen;
    std::size_t added = 0;
    for (const auto& decoded : given) {
        const auto& element = *decoded;
        auto vector_key = *element.key;
        // A key given twice in one request is refused, which also lets `added` count a new key
        // once.
        if (!seen.insert(vector_key).second) throw validation::member_error();
        auto components = *element.data;
        validation::data(components, *index);
        const auto* metadata = element.metadata ? &*element.metadata : nullptr;
        validation::metadata(metadata, index->non_filterable_keys);
        // Overwriting a stored key does not grow the index. With 99,999 vectors held, a put of two
        // stored keys and one new one ends at exactly 100,000 and is accepted.
        added += index->vectors.contains(vector_key) ? 0 : 1;
        auto vector = models::s3vectors::make_vector(vector_key, std::move(components),
                                                     element.metadata, std::string(call.owner));
        // The key is moved last, since the membership test and `make_vector` still needed it.
        written.emplace_back(std::move(vector_key), std::move(vector));
    }
    if (index->vectors.size() + added > vectors_per_index) throw quota_exceeded();
    edit_index(*change, key, index->name, [&](VectorIndex& next) {
        for (auto& [vector_key, vector] : written) {
            models::s3vectors::put_vector(next, vector_key, std::move(vector));
        }
    });
    return json::object();
}

json handle(const Call&, const GetVectors& input, const VectorCatalog& catalog, Change*) {
    const auto [key, index] = target_index(input.index, catalog);
    const auto& keys = *input.keys;
    const auto with_data = *input.return_data;
    const auto with_metadata = *input.return_metadata;
    json vectors = json::array();
    // The vectors come back in the order the keys were asked for. Unknown keys are left out
    // without an error, so the reply can be shorter than the request.
    for (const auto& vector_key : keys) {
        if (const auto* vector = index->vectors.find(vector_key)) {
            vectors.push_back(render(vector_key, **vector, with_data, with_metadata));
        }
    }
    return json{{"vectors", std::move(vectors)}};
}

json handle(const Call&, const DeleteVectors& input, const VectorCatalog& catalog, Change* change) {
    const auto [key, index] = target_index(input.index, catalog);
    const auto& keys = *input.keys;
    edit_index(*change, key, index->name, [&](VectorIndex& next) {
        for (const auto& vector_key : keys) {
            // Tested against the copy being edited, so a key given twice is already gone the
            // second time. Unknown keys are skipped, and a null vector removes the entry.
            if (next.vectors.contains(vector_key)) {
                models::s3vectors::put_vector(next, vector_key, nullptr);
            }
        }
    });
    return json::object();
}

namespace {

Listing vector_listing(const Call& call, std::uint64_t revision, bool query) {
    return query ? Listing{"vectors", 100, 100, true, call.region, call.operation, revision}
                 : Listing{"vectors", 500, 1000, false, call.region, call.operation, revision};
}

}  // namespace

json handle(const Call& call, const ListVectors& input, const VectorCatalog& catalog, Change*) {
    const auto [key, index] = target_index(input.index, catalog);
    const auto count = *input.segment_count;
    const auto segment = *input.segment_index;
    // Also refuses a count of 0 for a non-negative index, before the count is used as a divisor
    // below.
    if (!input.segments_paired || segment >= count) throw validation::member_error();
    const auto with_data = *input.return_data;
    const auto with_metadata = *input.return_metadata;
    std::vector<json> items;
    for (const auto& [vector_key, vector] : index->vectors) {
        // A vector falls in one segment by its hash: with a count of 4, hash 10 belongs to segment
        // 2. Readers that share one count and take the indexes 0 to count - 1 together cover the
        // index without overlap.
        if (vector->segment_hash % count == segment) {
            items.push_back(render(vector_key, *vector, with_data, with_metadata));
        }
    }
    return paginate(items, input.page, vector_listing(call, catalog.revision, false));
}

namespace {

// The effective query mode: the request's, or the index's.
std::string query_mode(const QueryVectors& input, const VectorIndex& index) {
    auto mode = input.query_mode->value_or(index.mode);
    // "ENHANCED" may be asked of a "CLASSIC" index, but not the reverse. A request that names no
    // mode takes the index's own and passes.
    if ((mode != "CLASSIC" && mode != "ENHANCED") ||
        (mode == "CLASSIC" && index.mode == "ENHANCED")) {
        throw validation::member_error();
    }
    return mode;
}

// A scored row of the index's flat layout. Rows lie in key order, so the row breaks a tie of
// distances as the keys' bytes would.
struct Scored {
    double distance;
    // 32 bits are enough, because PutVectors holds an index to 100,000 vectors.
    std::uint32_t row;

    // Rows are distinct, so two of them do not compare equal and the ranking does not depend on
    // the heap's internal order: at distance 0.2, row 3 comes before row 7.
    bool operator<(const Scored& other) const {
        if (distance != other.distance) return distance < other.distance;
        return row < other.row;
    }
};

}  // namespace

json handle(const Call& call, const QueryVectors& input, const VectorCatalog& catalog, Change*) {
    const auto [key, index] = target_index(input.index, catalog);
    const auto& components = *input.query_vector;
    // The vector, mode and filter are checked before a kept ranking is looked up, so an invalid
    // request is refused even when a ranking exists.
    validation::data(components, *index);
    const auto top_k = *input.top_k;
    const auto mode = query_mode(input, *index);
    std::optional<filters::Filter> filter;
    if (input.filter) filter = filters::validate(*input.filter, index->non_filterable_keys, mode);
    const auto with_metadata = *input.return_metadata;
    const auto with_distance = *input.return_distance;
    const auto listing = vector_listing(call, catalog.revision, true);
    const auto scope = scope_digest(input.page, listing);
    // A ranking found under this scope skips the scan, leaving just the paging. The kept items are
    // already rendered with the request's metadata and distance choices, so the scope has to tell
    // such requests apart.
    auto ranked = call.store.ranked(scope);
    if (!ranked) {
        // The exhaustive scan: every vector that passes the filter is scored, and the `top_k`
        // best are kept in a max-heap (its front the worst kept).
        const bool euclidean = index->distance_metric == "euclidean";
        // Computed once here; the norms of the rows come ready from the flat layout.
        const double query_norm = models::s3vectors::norm(components);
        // A view of the query's components held by the scan itself: the input's vector would be
        // read again from memory for every row.
        const std::span<const float> query(components);
        // One row number indexes the layout's components, norms, keys and vectors alike, so a
        // scored row is enough to render its item later.
        const auto flat =
            index->flat.of(index->dimension, index->vectors, index->non_filterable_keys);
        // Resolves the filter's keys to this layout's member numbers once, before the loop. The
        // binding is valid for this `flat` alone.
        const auto bound = filter ? filters::bind(*filter, *flat) : filters::Bound{};
        std::vector<Scored> best;
        // Capped by the row count, so a large `top_k` on an index of 50 vectors reserves 50
        // entries.
        best.reserve(std::min<std::size_t>(flat->rows, top_k));
        for (std::size_t row = 0; row < flat->rows; ++row) {
            // Filtering comes before scoring, so `top_k` counts vectors that pass, and rejected
            // rows cost no distance computation.
            if (filter && !filters::matches(*filter, bound, *flat, row)) continue;
            const Scored scored{distance(query, query_norm, flat->components(row),
                                         flat->norms[row], euclidean),
                                static_cast<std::uint32_t>(row)};
            // Until `top_k` rows are held, each is kept; after that a row must beat the worst kept
            // one. With `top_k` 2 and distances 0.5, 0.3 and 0.4, the 0.4 displaces the 0.5. This
            // relies on `top_k` being at least 1, as `front` needs a non-empty heap.
            if (best.size() < top_k) {
                best.push_back(scored);
                std::push_heap(best.begin(), best.end());
            } else if (scored < best.front()) {
                // `pop_heap` moves the worst entry to the back, where it is overwritten, and
                // `push_heap` restores the order; the size stays the same.
                std::pop_heap(best.begin(), best.end());
                best.back() = scored;
                std::push_heap(best.begin(), best.end());
            }
        }
        // Turns the heap into ascending order, nearest first.
        std::sort_heap(best.begin(), best.end());
        const auto kept = best.size();
        auto items = std::make_shared<std::vector<json>>();
        items->reserve(kept);
        for (std::size_t i = 0; i < kept; ++i) {
            const auto row = best[i].row;
            // The components are left out of query results whatever the request says.
            auto item = render(*flat->keys[row], *flat->vectors[row], false, with_metadata);
            if (with_distance) item["distance"] = best[i].distance;
            items->push_back(std::move(item));
        }
        ranked = std::move(items);
        // From here the list is shared with the store, so it must not be changed any more; paging
        // below just reads it.
        call.store.keep_ranked(scope, ranked);
    }
    auto reply = paginate(*ranked, input.page, listing);
    // Added after paging, so later pages carry the metric too.
    reply["distanceMetric"] = index->distance_metric;
    return reply;
}

}  // namespace quoravin::services::s3vectors
