// The S3 Vectors catalog: every vector bucket with its indexes and their stored vectors, and the
// revision that counts committed changes. Records are shared immutable values and every map is a
// PersistentMap ordered by the bytes of its keys (the listing order), so copying a catalog copies
// a few pointers and a change builds new records beside the old ones. Each bucket and index keeps
// the length of its compact JSON text, so that the catalog's length is known without rendering
// it. A value: one catalog is changed only under its owner's lock; copies may be read anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/persistent_map.hpp"
#include "models/s3vectors/flat_vectors.hpp"
#include "models/s3vectors/vector.hpp"

namespace quoravin::models::s3vectors {

using Tags = std::map<std::string, std::string>;

struct VectorIndex {
    std::string name;
    std::string arn;
    double creation_time = 0;
    std::uint64_t dimension = 0;
    std::string distance_metric;
    std::string mode;
    std::vector<std::string> non_filterable_keys;
    nlohmann::json encryption;
    Tags tags;
    std::string owner = {};  // as Vector's
    Vectors vectors;
    // The bytes the entries of `vectors` take in the compact text, the commas between them
    // included (kept by `put_vector` and `measure`).
    std::size_t vector_bytes = 0;
    // The length of the index's whole compact text (kept by `measure`).
    std::size_t rendered = 0;
    // The layout of `vectors` for the query's scan, built on the first query of the sealed
    // record (`flat.of(index)`); never written, and empty in every copy.
    FlatCache flat;
};
using IndexPtr = std::shared_ptr<const VectorIndex>;
using Indexes = PersistentMap<std::string, IndexPtr>;

struct VectorBucket {
    std::string name;
    std::string arn;
    std::string region;
    double creation_time = 0;
    std::string default_index_mode;
    nlohmann::json encryption;
    Tags tags;
    std::optional<std::string> policy;
    std::string owner = {};  // as Vector's
    Indexes indexes;
    // The length of the bucket's whole compact text (kept by `measure`).
    std::size_t rendered = 0;
};
using BucketPtr = std::shared_ptr<const VectorBucket>;
using Buckets = PersistentMap<std::string, BucketPtr>;

struct VectorCatalog {
    std::uint32_t format = 1;
    std::uint64_t revision = 0;
    // Key: region "/" name.
    Buckets buckets;
};

// A stored vector under `key`, with its norm and segment hash, written by `owner`.
VectorPtr make_vector(const std::string& key, std::vector<float> data,
                      std::optional<nlohmann::json> metadata, std::string owner = {});
// The square root of the sum of the squares of the components, each widened to a 64-bit float,
// summed in index order without fused multiply-adds.
double norm(const std::vector<float>& data);
// The first 8 bytes of the SHA-256 of `key`'s bytes, big-endian.
std::uint64_t segment_hash(const std::string& key);

// The compact text of a JSON string holding `key` (quotes and escapes).
std::string key_text(const std::string& key);
// The compact text of one stored vector.
std::string vector_text(const Vector& vector);
// The bytes the settings of an index or a bucket take in the compact text, without its vectors
// or indexes (from `rendered`; cheap).
std::size_t frame_bytes(const VectorIndex& index);
std::size_t frame_bytes(const VectorBucket& bucket);

// Sets `rendered` from the record's members: for an index with the `vector_bytes` it holds, for a
// bucket from the `rendered` of its indexes. Cheap: no vector is rendered.
void measure(VectorIndex& index);
void measure(VectorBucket& bucket);
// Sets `vector_bytes` from the index's vectors, then measures the index.
void measure_vectors(VectorIndex& index);
// Writes the vector `key` of `index` (null removes it), keeping `vector_bytes` and `rendered`.
void put_vector(VectorIndex& index, const std::string& key, VectorPtr vector);
// The length of the catalog document's compact text, from the buckets' `rendered`.
std::size_t catalog_length(const VectorCatalog& catalog);

// The JSON value trees, members in byte order of their names (the layout of the document).
nlohmann::json vector_json(const Vector& vector);
// Without "vectors" when `with_vectors` is false (a change record's index).
nlohmann::json index_json(const VectorIndex& index, bool with_vectors = true);
// Without "indexes" when `with_indexes` is false (a change record's bucket).
nlohmann::json bucket_json(const VectorBucket& bucket, bool with_indexes = true);
nlohmann::json catalog_json(const VectorCatalog& catalog);

// The readers: each refuses a member the record does not define, a missing required member and
// a member of the wrong type or width by throwing std::invalid_argument. The records read are
// measured.
VectorPtr read_vector(const std::string& key, const nlohmann::json& value);
VectorIndex read_index(const nlohmann::json& value, bool with_vectors = true);
VectorBucket read_bucket(const nlohmann::json& value, bool with_indexes = true);
VectorCatalog read_catalog(const nlohmann::json& value);

}  // namespace quoravin::models::s3vectors
