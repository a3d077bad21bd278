// The 21 operations: vector buckets, their policies, default index modes and tags, indexes, and
// the vectors of an index with the similarity query.
#include <algorithm>
#include <array>
#include <memory>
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
using validation::find;

constexpr std::size_t buckets_per_region = 100;
constexpr std::size_t indexes_per_bucket = 100;
constexpr std::size_t vectors_per_index = 100'000;
constexpr std::size_t most_put = 500;
constexpr std::size_t most_get = 100;
constexpr std::size_t most_deleted = 500;
constexpr std::uint64_t most_top_k = 10'000;

AwsError not_found() {
    return AwsError("NotFoundException", "Vector resource does not exist", 404);
}

AwsError exists() { return AwsError("ConflictException", "Vector resource already exists", 409); }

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

BucketPtr sealed(VectorBucket bucket) {
    models::s3vectors::measure(bucket);
    return std::make_shared<const VectorBucket>(std::move(bucket));
}

IndexPtr sealed(VectorIndex index) {
    models::s3vectors::measure(index);
    return std::make_shared<const VectorIndex>(std::move(index));
}

std::string bucket_key(const Call& call) {
    return resolve_bucket(call.region, call.store.account(), call.input);
}

// Writes the bucket of `key` with `edit` applied.
template <class Edit>
void edit_bucket(Change& change, const std::string& key, Edit&& edit) {
    VectorBucket next = bucket_at(change.state(), key);
    edit(next);
    change.put_bucket(key, sealed(std::move(next)));
}

// Writes the index `name` of the bucket of `key` with `edit` applied.
template <class Edit>
void edit_index(Change& change, const std::string& key, const std::string& name, Edit&& edit) {
    edit_bucket(change, key, [&](VectorBucket& bucket) {
        VectorIndex next = index_at(bucket, name);
        edit(next);
        bucket.indexes.insert_or_assign(name, sealed(std::move(next)));
    });
}

json bucket_summary(const VectorBucket& bucket) {
    return json{{"creationTime", bucket.creation_time},
                {"vectorBucketArn", bucket.arn},
                {"vectorBucketName", bucket.name}};
}

json index_summary(const VectorIndex& index) {
    return json{
        {"creationTime", index.creation_time}, {"indexArn", index.arn}, {"indexName", index.name}};
}

Listing listing(const Call& call, std::string_view member, std::uint64_t revision) {
    return Listing{member, 500, 500, false, call.region, call.operation, revision};
}

json create_vector_bucket(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto name = validation::text(call.input, "vectorBucketName");
    validation::name(name);
    const auto key = call.region + "/" + name;
    if (catalog.buckets.contains(key)) throw exists();
    std::size_t in_region = 0;
    for (const auto& [other, bucket] : catalog.buckets) in_region += bucket->region == call.region;
    if (in_region >= buckets_per_region) throw quota_exceeded();
    VectorBucket bucket;
    bucket.name = name;
    bucket.arn = bucket_arn(call.region, call.store.account(), name);
    bucket.region = call.region;
    bucket.owner = std::string(call.owner);
    bucket.creation_time = call.now;
    bucket.default_index_mode = call.now < validation::classic_cutoff ? "CLASSIC" : "ENHANCED";
    bucket.encryption = validation::encryption(find(call.input, "encryptionConfiguration"));
    bucket.tags = validation::tags(find(call.input, "tags"));
    auto arn = bucket.arn;
    change->put_bucket(key, sealed(std::move(bucket)));
    return json{{"vectorBucketArn", std::move(arn)}};
}

json get_vector_bucket(const Call& call, const VectorCatalog& catalog, Change*) {
    const auto& bucket = bucket_at(catalog, bucket_key(call));
    return json{{"vectorBucket",
                 {{"creationTime", bucket.creation_time},
                  {"defaultIndexMode", bucket.default_index_mode},
                  {"encryptionConfiguration", bucket.encryption},
                  {"vectorBucketArn", bucket.arn},
                  {"vectorBucketName", bucket.name}}}};
}

json list_vector_buckets(const Call& call, const VectorCatalog& catalog, Change*) {
    const auto prefix = validation::prefix(call.input);
    const auto start = call.region + "/" + prefix;
    std::vector<json> items;
    for (auto it = catalog.buckets.lower_bound(start);
         it != catalog.buckets.end() && it->first.starts_with(start); ++it) {
        if (it->second->region == call.region) items.push_back(bucket_summary(*it->second));
    }
    return paginate(items, call.input, listing(call, "vectorBuckets", catalog.revision));
}

json delete_vector_bucket(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto key = bucket_key(call);
    if (!bucket_at(catalog, key).indexes.empty()) {
        throw AwsError("ConflictException", "Vector bucket contains indexes", 409);
    }
    change->put_bucket(key, nullptr);
    return json::object();
}

json put_vector_bucket_policy(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto key = bucket_key(call);
    const auto& bucket = bucket_at(catalog, key);
    auto text = validation::text(call.input, "policy");
    validation::policy(text, bucket.arn);
    edit_bucket(*change, key, [&](VectorBucket& next) { next.policy = std::move(text); });
    return json::object();
}

json get_vector_bucket_policy(const Call& call, const VectorCatalog& catalog, Change*) {
    const auto& bucket = bucket_at(catalog, bucket_key(call));
    if (!bucket.policy) throw not_found();
    return json{{"policy", *bucket.policy}};
}

json delete_vector_bucket_policy(const Call& call, const VectorCatalog&, Change* change) {
    edit_bucket(*change, bucket_key(call), [](VectorBucket& next) { next.policy.reset(); });
    return json::object();
}

json put_default_index_mode(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto key = bucket_key(call);
    const auto& bucket = bucket_at(catalog, key);
    auto mode = validation::text(call.input, "defaultIndexMode");
    validation::mode(mode, bucket.creation_time);
    edit_bucket(*change, key, [&](VectorBucket& next) { next.default_index_mode = mode; });
    return json::object();
}

json create_index(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto key = bucket_key(call);
    const auto& bucket = bucket_at(catalog, key);
    const auto name = validation::text(call.input, "indexName");
    validation::name(name);
    if (bucket.indexes.contains(name)) throw exists();
    if (bucket.indexes.size() >= indexes_per_bucket) throw quota_exceeded();
    VectorIndex index;
    index.dimension = validation::integer(call.input, "dimension", false, 0, 1, 4096);
    if (validation::text(call.input, "dataType") != "float32") throw validation::member_error();
    index.distance_metric = validation::text(call.input, "distanceMetric");
    if (index.distance_metric != "euclidean" && index.distance_metric != "cosine") {
        throw validation::member_error();
    }
    index.non_filterable_keys =
        validation::non_filterable(find(call.input, "metadataConfiguration"));
    index.arn = bucket.arn + "/index/" + name;
    const auto* encryption = find(call.input, "encryptionConfiguration");
    index.encryption = encryption ? validation::encryption(encryption) : bucket.encryption;
    index.tags = validation::tags(find(call.input, "tags"));
    index.name = name;
    index.owner = std::string(call.owner);
    index.creation_time = call.now;
    index.mode = bucket.default_index_mode;
    auto arn = index.arn;
    edit_bucket(*change, key, [&](VectorBucket& next) {
        next.indexes.insert_or_assign(name, sealed(std::move(index)));
    });
    return json{{"indexArn", std::move(arn)}};
}

json get_index(const Call& call, const VectorCatalog& catalog, Change*) {
    const auto [key, name] = resolve_index(call.region, call.store.account(), call.input);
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

json list_indexes(const Call& call, const VectorCatalog& catalog, Change*) {
    const auto& bucket = bucket_at(catalog, bucket_key(call));
    const auto prefix = validation::prefix(call.input);
    std::vector<json> items;
    for (auto it = bucket.indexes.lower_bound(prefix);
         it != bucket.indexes.end() && it->first.starts_with(prefix); ++it) {
        items.push_back(index_summary(*it->second));
    }
    return paginate(items, call.input, listing(call, "indexes", catalog.revision));
}

json delete_index(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto [key, found] = resolve_index(call.region, call.store.account(), call.input);
    const auto& name = found;
    index_at(bucket_at(catalog, key), name);
    edit_bucket(*change, key, [&](VectorBucket& next) { next.indexes.erase(name); });
    return json::object();
}

json update_index_mode(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto [key, name] = resolve_index(call.region, call.store.account(), call.input);
    const auto& bucket = bucket_at(catalog, key);
    index_at(bucket, name);
    auto mode = validation::text(call.input, "indexMode");
    validation::mode(mode, bucket.creation_time);
    edit_index(*change, key, name, [&](VectorIndex& next) { next.mode = mode; });
    return json::object();
}

// The tags of the tag operations' target, after checking that it exists.
const Tags& target_tags(const VectorCatalog& catalog, const std::string& key,
                        const std::optional<std::string>& index) {
    const auto& bucket = bucket_at(catalog, key);
    return index ? index_at(bucket, *index).tags : bucket.tags;
}

void write_tags(Change& change, const std::string& key, const std::optional<std::string>& index,
                Tags tags) {
    if (index) {
        edit_index(change, key, *index, [&](VectorIndex& next) { next.tags = std::move(tags); });
    } else {
        edit_bucket(change, key, [&](VectorBucket& next) { next.tags = std::move(tags); });
    }
}

json tag_resource(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto [key, index] = resolve_tag(call.region, call.store.account(), call.input);
    auto tags = target_tags(catalog, key, index);
    const auto* given = find(call.input, "tags");
    if (given == nullptr) throw validation::member_error();
    for (auto& [tag, value] : validation::tags(given)) tags[tag] = std::move(value);
    if (tags.size() > validation::tag_limits.most_tags) throw validation::member_error();
    write_tags(*change, key, index, std::move(tags));
    return json::object();
}

json untag_resource(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto [key, index] = resolve_tag(call.region, call.store.account(), call.input);
    auto tags = target_tags(catalog, key, index);
    for (const auto& tag :
         validation::strings(call.input, "tagKeys", validation::tag_limits.most_tags))
        tags.erase(tag);
    write_tags(*change, key, index, std::move(tags));
    return json::object();
}

json list_tags_for_resource(const Call& call, const VectorCatalog& catalog, Change*) {
    const auto [key, index] = resolve_tag(call.region, call.store.account(), call.input);
    return json{{"tags", json(target_tags(catalog, key, index))}};
}

// The bucket key and the index of a vector operation's target (404 when either is missing).
std::pair<std::string, const VectorIndex*> target_index(const Call& call,
                                                        const VectorCatalog& catalog) {
    auto [key, name] = resolve_index(call.region, call.store.account(), call.input);
    const auto& index = index_at(bucket_at(catalog, key), name);
    return {std::move(key), &index};
}

json put_vectors(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto [key, index] = target_index(call, catalog);
    const auto* given = find(call.input, "vectors");
    if (given == nullptr || !given->is_array() || given->empty() || given->size() > most_put) {
        throw validation::member_error();
    }
    std::vector<std::pair<std::string, models::s3vectors::VectorPtr>> written;
    written.reserve(given->size());
    std::unordered_set<std::string> seen;
    std::size_t added = 0;
    for (const auto& element : *given) {
        validation::object_fields(element, {"key", "data", "metadata"});
        auto vector_key = validation::text(element, "key");
        validation::vector_key(vector_key);
        if (!seen.insert(vector_key).second) throw validation::member_error();
        const auto* data = find(element, "data");
        if (data == nullptr) throw validation::member_error();
        auto components = validation::data(*data, *index);
        const auto* metadata = find(element, "metadata");
        validation::metadata(metadata, index->non_filterable_keys);
        added += index->vectors.contains(vector_key) ? 0 : 1;
        auto vector = models::s3vectors::make_vector(
            vector_key, std::move(components),
            metadata ? std::optional<json>(*metadata) : std::nullopt, std::string(call.owner));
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

std::vector<std::string> vector_keys(const Call& call, std::size_t most) {
    auto keys = validation::strings(call.input, "keys", most);
    for (const auto& vector_key : keys) validation::vector_key(vector_key);
    return keys;
}

json get_vectors(const Call& call, const VectorCatalog& catalog, Change*) {
    const auto [key, index] = target_index(call, catalog);
    const auto keys = vector_keys(call, most_get);
    const auto with_data = validation::boolean(call.input, "returnData");
    const auto with_metadata = validation::boolean(call.input, "returnMetadata");
    json vectors = json::array();
    for (const auto& vector_key : keys) {
        if (const auto* vector = index->vectors.find(vector_key)) {
            vectors.push_back(render(vector_key, **vector, with_data, with_metadata));
        }
    }
    return json{{"vectors", std::move(vectors)}};
}

json delete_vectors(const Call& call, const VectorCatalog& catalog, Change* change) {
    const auto [key, index] = target_index(call, catalog);
    const auto keys = vector_keys(call, most_deleted);
    edit_index(*change, key, index->name, [&](VectorIndex& next) {
        for (const auto& vector_key : keys) {
            if (next.vectors.contains(vector_key)) {
                models::s3vectors::put_vector(next, vector_key, nullptr);
            }
        }
    });
    return json::object();
}

Listing vector_listing(const Call& call, std::uint64_t revision, bool query) {
    return query ? Listing{"vectors", 100, 100, true, call.region, call.operation, revision}
                 : Listing{"vectors", 500, 1000, false, call.region, call.operation, revision};
}

json list_vectors(const Call& call, const VectorCatalog& catalog, Change*) {
    const auto [key, index] = target_index(call, catalog);
    const auto count = validation::integer(call.input, "segmentCount", true, 1, 1, 16);
    const auto segment = validation::integer(call.input, "segmentIndex", true, 0, 0, 15);
    if ((find(call.input, "segmentCount") == nullptr) !=
            (find(call.input, "segmentIndex") == nullptr) ||
        segment >= count) {
        throw validation::member_error();
    }
    const auto with_data = validation::boolean(call.input, "returnData");
    const auto with_metadata = validation::boolean(call.input, "returnMetadata");
    std::vector<json> items;
    for (const auto& [vector_key, vector] : index->vectors) {
        if (vector->segment_hash % count == segment) {
            items.push_back(render(vector_key, *vector, with_data, with_metadata));
        }
    }
    return paginate(items, call.input, vector_listing(call, catalog.revision, false));
}

// The effective query mode: the request's, or the index's.
std::string query_mode(const Call& call, const VectorIndex& index) {
    auto mode = validation::optional_text(call.input, "queryMode").value_or(index.mode);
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
    std::uint32_t row;

    bool operator<(const Scored& other) const {
        if (distance != other.distance) return distance < other.distance;
        return row < other.row;
    }
};

json query_vectors(const Call& call, const VectorCatalog& catalog, Change*) {
    const auto [key, index] = target_index(call, catalog);
    const auto* query = find(call.input, "queryVector");
    if (query == nullptr) throw validation::member_error();
    const auto components = validation::data(*query, *index);
    const auto top_k = validation::integer(call.input, "topK", false, 0, 1, most_top_k);
    const auto mode = query_mode(call, *index);
    std::optional<filters::Filter> filter;
    if (const auto* given = find(call.input, "filter")) {
        filter = filters::validate(*given, index->non_filterable_keys, mode);
    }
    const auto with_metadata = validation::boolean(call.input, "returnMetadata");
    const auto with_distance = validation::boolean(call.input, "returnDistance");
    const auto listing = vector_listing(call, catalog.revision, true);
    const auto scope = scope_digest(call.input, listing);
    auto ranked = call.store.ranked(scope);
    if (!ranked) {
        // The exhaustive scan: every vector that passes the filter is scored, and the `top_k`
        // best are kept in a max-heap (its front the worst kept).
        const bool euclidean = index->distance_metric == "euclidean";
        const double query_norm = models::s3vectors::norm(components);
        const auto flat =
            index->flat.of(index->dimension, index->vectors, index->non_filterable_keys);
        const auto bound = filter ? filters::bind(*filter, *flat) : filters::Bound{};
        std::vector<Scored> best;
        best.reserve(std::min<std::size_t>(flat->rows, top_k));
        for (std::size_t row = 0; row < flat->rows; ++row) {
            if (filter && !filters::matches(*filter, bound, *flat, row)) continue;
            const Scored scored{distance(components, query_norm, flat->components(row),
                                         flat->norms[row], euclidean),
                                static_cast<std::uint32_t>(row)};
            if (best.size() < top_k) {
                best.push_back(scored);
                std::push_heap(best.begin(), best.end());
            } else if (scored < best.front()) {
                std::pop_heap(best.begin(), best.end());
                best.back() = scored;
                std::push_heap(best.begin(), best.end());
            }
        }
        std::sort_heap(best.begin(), best.end());
        const auto kept = best.size();
        auto items = std::make_shared<std::vector<json>>();
        items->reserve(kept);
        for (std::size_t i = 0; i < kept; ++i) {
            const auto row = best[i].row;
            auto item = render(*flat->keys[row], *flat->vectors[row], false, with_metadata);
            if (with_distance) item["distance"] = best[i].distance;
            items->push_back(std::move(item));
        }
        ranked = std::move(items);
        call.store.keep_ranked(scope, ranked);
    }
    auto reply = paginate(*ranked, call.input, listing);
    reply["distanceMetric"] = index->distance_metric;
    return reply;
}

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"CreateVectorBucket", false, create_vector_bucket, {.creates = Creates::bucket}},
    {"GetVectorBucket", true, get_vector_bucket},
    {"ListVectorBuckets", true, list_vector_buckets},
    {"DeleteVectorBucket", false, delete_vector_bucket},
    {"PutVectorBucketPolicy", false, put_vector_bucket_policy},
    {"GetVectorBucketPolicy", true, get_vector_bucket_policy},
    {"DeleteVectorBucketPolicy", false, delete_vector_bucket_policy},
    {"PutVectorBucketDefaultIndexMode", false, put_default_index_mode},
    {"CreateIndex", false, create_index, {.creates = Creates::index}},
    {"GetIndex", true, get_index},
    {"ListIndexes", true, list_indexes},
    {"DeleteIndex", false, delete_index},
    {"UpdateIndexMode", false, update_index_mode},
    {"TagResource", false, tag_resource},
    {"UntagResource", false, untag_resource},
    {"ListTagsForResource", true, list_tags_for_resource},
    {"PutVectors", false, put_vectors},
    {"GetVectors", true, get_vectors},
    {"DeleteVectors", false, delete_vectors},
    {"ListVectors", true, list_vectors, {.reads_when_true = {"returnData", "returnMetadata"}}},
    {"QueryVectors", true, query_vectors,
     {.reads_when_given = "filter", .reads_when_true = {"returnMetadata"}}},
});
// clang-format on

}  // namespace

const Operation* operation_named(std::string_view name) { return operations.find(name); }

std::span<const Operation> operation_rows() { return operations.rows(); }

}  // namespace quoravin::services::s3vectors
