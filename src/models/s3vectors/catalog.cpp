#include "models/s3vectors/catalog.hpp"

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "models/digest.hpp"
#include "models/json/objects.hpp"

namespace quoravin::models::s3vectors {

namespace {

using models::json::object_of;
using nlohmann::json;

// The catalog's compact text around its bucket entries, without the revision's digits.
constexpr std::string_view catalog_frame = R"({"buckets":{},"format":1,"revision":})";

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument(what); }

// Refuses a value that is not an object, has a member outside `known` or lacks one of `required`.
void members(const json& value, const char* record, const std::vector<std::string_view>& known,
             const std::vector<std::string_view>& required) {
    if (!value.is_object()) refuse(std::string(record) + " is not an object");
    for (const auto& [name, member] : value.items()) {
        bool listed = false;
        for (const auto known_name : known) listed = listed || name == known_name;
        if (!listed) refuse(std::string(record) + " has an unknown member " + name);
    }
    for (const auto name : required) {
        if (!value.contains(name)) {
            refuse(std::string(record) + " lacks " + std::string(name));
        }
    }
}

const json& member(const json& value, const char* name) { return value.at(name); }

std::string text(const json& value, const char* name) {
    const auto& found = member(value, name);
    if (!found.is_string()) refuse(std::string(name) + " is not text");
    return found.get<std::string>();
}

std::uint64_t whole(const json& value, const char* name) {
    const auto& found = member(value, name);
    if (found.is_number_unsigned()) return found.get<std::uint64_t>();
    if (found.is_number_integer() && found.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(found.get<std::int64_t>());
    }
    refuse(std::string(name) + " is not a non-negative integer");
}

double number(const json& value, const char* name) {
    const auto& found = member(value, name);
    if (!found.is_number()) refuse(std::string(name) + " is not a number");
    return found.get<double>();
}

Tags read_tags(const json& value) {
    if (!value.is_object()) refuse("tags is not an object");
    Tags out;
    for (const auto& [key, tag] : value.items()) {
        if (!tag.is_string()) refuse("a tag value is not text");
        out.emplace(key, tag.get<std::string>());
    }
    return out;
}

std::size_t entry_bytes(const std::string& key, std::size_t value) {
    return key_text(key).size() + 1 + value;
}

// The entries of a map with `count` entries of `bytes` in all, the commas between them added.
std::size_t joined(std::size_t bytes, std::size_t count) {
    return bytes + (count > 0 ? count - 1 : 0);
}

// A record's object with its "owner" when it names one (a record written before records named
// theirs keeps its text).
json owned(json record, const std::string& owner) {
    if (!owner.empty()) record["owner"] = owner;
    return record;
}

std::string owner_of(const json& value) {
    const auto found = value.find("owner");
    if (found == value.end()) return {};
    if (!found->is_string()) refuse("owner is not text");
    return found->get<std::string>();
}

}  // namespace

std::string key_text(const std::string& key) { return json(key).dump(); }

json vector_json(const Vector& vector) {
    json data = json::array();
    data.get_ref<json::array_t&>().reserve(vector.data.size());
    // Each component widened exactly to 64 bits.
    for (const float component : vector.data) data.push_back(static_cast<double>(component));
    return owned(json{{"data", std::move(data)},
                      {"metadata", vector.metadata ? *vector.metadata : json(nullptr)}},
                 vector.owner);
}

std::string vector_text(const Vector& vector) { return vector_json(vector).dump(); }

json index_json(const VectorIndex& index, bool with_vectors) {
    json out{{"arn", index.arn},
             {"creation_time", index.creation_time},
             {"dimension", index.dimension},
             {"distance_metric", index.distance_metric},
             {"encryption", index.encryption},
             {"mode", index.mode},
             {"name", index.name},
             {"non_filterable_keys", index.non_filterable_keys},
             {"tags", json(index.tags)}};
    out = owned(std::move(out), index.owner);
    if (with_vectors) {
        out["vectors"] =
            object_of(index.vectors, [](const auto& vector) { return vector_json(*vector); });
    }
    return out;
}

json bucket_json(const VectorBucket& bucket, bool with_indexes) {
    json out{{"arn", bucket.arn},
             {"creation_time", bucket.creation_time},
             {"default_index_mode", bucket.default_index_mode},
             {"encryption", bucket.encryption},
             {"name", bucket.name},
             {"policy", bucket.policy ? json(*bucket.policy) : json(nullptr)},
             {"region", bucket.region},
             {"tags", json(bucket.tags)}};
    out = owned(std::move(out), bucket.owner);
    if (with_indexes) {
        out["indexes"] =
            object_of(bucket.indexes, [](const auto& index) { return index_json(*index); });
    }
    return out;
}

json catalog_json(const VectorCatalog& catalog) {
    return json{{"buckets", object_of(catalog.buckets,
                                      [](const auto& bucket) { return bucket_json(*bucket); })},
                {"format", catalog.format},
                {"revision", catalog.revision}};
}

void measure_vectors(VectorIndex& index) {
    std::size_t bytes = 0;
    for (const auto& [key, vector] : index.vectors) {
        bytes += entry_bytes(key, vector_text(*vector).size());
    }
    index.vector_bytes = joined(bytes, index.vectors.size());
    measure(index);
}

void measure(VectorIndex& index) {
    auto frame = index_json(index, false);
    frame["vectors"] = json::object();
    index.rendered = frame.dump().size() + index.vector_bytes;
}

void put_vector(VectorIndex& index, const std::string& key, VectorPtr vector) {
    // The entries alone, without the commas between them.
    std::size_t bytes = index.vector_bytes - (index.vectors.empty() ? 0 : index.vectors.size() - 1);
    if (const auto* old = index.vectors.find(key)) {
        bytes -= entry_bytes(key, vector_text(**old).size());
    }
    if (vector) {
        bytes += entry_bytes(key, vector_text(*vector).size());
        index.vectors.insert_or_assign(key, std::move(vector));
    } else {
        index.vectors.erase(key);
    }
    const auto frame = index.rendered - index.vector_bytes;
    index.vector_bytes = joined(bytes, index.vectors.size());
    index.rendered = frame + index.vector_bytes;
}

void measure(VectorBucket& bucket) {
    std::size_t bytes = 0;
    for (const auto& [name, index] : bucket.indexes) bytes += entry_bytes(name, index->rendered);
    auto frame = bucket_json(bucket, false);
    frame["indexes"] = json::object();
    bucket.rendered = frame.dump().size() + joined(bytes, bucket.indexes.size());
}

std::size_t frame_bytes(const VectorIndex& index) { return index.rendered - index.vector_bytes; }

std::size_t frame_bytes(const VectorBucket& bucket) {
    std::size_t held = bucket.rendered;
    for (const auto& [name, index] : bucket.indexes) held -= index->rendered;
    return held;
}

std::size_t catalog_length(const VectorCatalog& catalog) {
    std::size_t bytes = 0;
    for (const auto& [key, bucket] : catalog.buckets) bytes += entry_bytes(key, bucket->rendered);
    return catalog_frame.size() + std::to_string(catalog.revision).size() +
           joined(bytes, catalog.buckets.size());
}

VectorPtr make_vector(const std::string& key, std::vector<float> data, std::optional<json> metadata,
                      std::string owner) {
    auto vector = std::make_shared<Vector>();
    vector->owner = std::move(owner);
    vector->norm = norm(data);
    vector->data = std::move(data);
    vector->metadata = std::move(metadata);
    vector->segment_hash = segment_hash(key);
    return vector;
}

std::uint64_t segment_hash(const std::string& key) {
    const auto digest = digest::sha256(key);
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < 8; ++i) out = (out << 8) | digest[i];
    return out;
}

VectorPtr read_vector(const std::string& key, const json& value) {
    members(value, "a vector", {"data", "metadata", "owner"}, {"data"});
    const auto& data = value.at("data");
    if (!data.is_array()) refuse("data is not a list");
    std::vector<float> components;
    components.reserve(data.size());
    for (const auto& component : data) {
        if (!component.is_number()) refuse("a component is not a number");
        components.push_back(static_cast<float>(component.get<double>()));
    }
    std::optional<json> metadata;
    if (const auto found = value.find("metadata"); found != value.end() && !found->is_null()) {
        metadata = *found;
    }
    return make_vector(key, std::move(components), std::move(metadata), owner_of(value));
}

VectorIndex read_index(const json& value, bool with_vectors) {
    static constexpr std::array<std::string_view, 9> settings = {
        "arn",  "creation_time",       "dimension", "distance_metric", "encryption", "mode",
        "name", "non_filterable_keys", "tags"};
    std::vector<std::string_view> known(settings.begin(), settings.end());
    if (with_vectors) known.push_back("vectors");
    auto allowed = known;
    allowed.push_back("owner");
    members(value, "an index", allowed, known);
    VectorIndex out;
    out.arn = text(value, "arn");
    out.creation_time = number(value, "creation_time");
    out.dimension = whole(value, "dimension");
    out.distance_metric = text(value, "distance_metric");
    out.encryption = value.at("encryption");
    out.mode = text(value, "mode");
    out.name = text(value, "name");
    const auto& keys = value.at("non_filterable_keys");
    if (!keys.is_array()) refuse("non_filterable_keys is not a list");
    for (const auto& key : keys) {
        if (!key.is_string()) refuse("a non-filterable key is not text");
        out.non_filterable_keys.push_back(key.get<std::string>());
    }
    out.tags = read_tags(value.at("tags"));
    out.owner = owner_of(value);
    if (with_vectors) {
        const auto& vectors = value.at("vectors");
        if (!vectors.is_object()) refuse("vectors is not an object");
        std::vector<std::pair<std::string, VectorPtr>> entries;
        entries.reserve(vectors.size());
        for (const auto& [key, vector] : vectors.items()) {
            entries.emplace_back(key, read_vector(key, vector));
        }
        out.vectors = Vectors::from_sorted(std::move(entries));
    }
    measure_vectors(out);
    return out;
}

VectorBucket read_bucket(const json& value, bool with_indexes) {
    std::vector<std::string_view> required = {
        "arn", "creation_time", "default_index_mode", "encryption", "name", "region", "tags"};
    if (with_indexes) required.push_back("indexes");
    auto known = required;
    known.push_back("policy");
    known.push_back("owner");
    members(value, "a bucket", known, required);
    VectorBucket out;
    out.arn = text(value, "arn");
    out.creation_time = number(value, "creation_time");
    out.default_index_mode = text(value, "default_index_mode");
    out.encryption = value.at("encryption");
    out.name = text(value, "name");
    if (const auto found = value.find("policy"); found != value.end() && !found->is_null()) {
        if (!found->is_string()) refuse("policy is not text");
        out.policy = found->get<std::string>();
    }
    out.region = text(value, "region");
    out.tags = read_tags(value.at("tags"));
    out.owner = owner_of(value);
    if (with_indexes) {
        const auto& indexes = value.at("indexes");
        if (!indexes.is_object()) refuse("indexes is not an object");
        for (const auto& [name, index] : indexes.items()) {
            out.indexes.insert_or_assign(name,
                                         std::make_shared<const VectorIndex>(read_index(index)));
        }
    }
    measure(out);
    return out;
}

VectorCatalog read_catalog(const json& value) {
    members(value, "the catalog", {"buckets", "format", "revision"},
            {"buckets", "format", "revision"});
    VectorCatalog out;
    const auto format = whole(value, "format");
    if (format > UINT32_MAX) refuse("format is wider than 32 bits");
    out.format = static_cast<std::uint32_t>(format);
    out.revision = whole(value, "revision");
    const auto& buckets = value.at("buckets");
    if (!buckets.is_object()) refuse("buckets is not an object");
    for (const auto& [key, bucket] : buckets.items()) {
        out.buckets.insert_or_assign(key,
                                     std::make_shared<const VectorBucket>(read_bucket(bucket)));
    }
    return out;
}

}  // namespace quoravin::models::s3vectors
