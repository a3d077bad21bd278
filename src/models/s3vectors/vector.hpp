// Vector: one stored vector of an S3 Vectors index, with the values kept beside its stored
// members, and the map of an index's vectors by key. Shared immutable values once stored; safe
// to read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/persistent_map.hpp"

namespace quoravin::models::s3vectors {

struct Vector {
    std::vector<float> data;
    // None (or null on reading): no metadata.
    std::optional<nlohmann::json> metadata;
    // The principal whose call wrote the record (principal_of its ARN); empty for one written
    // before records named it. Stored as "owner" only when not empty.
    std::string owner = {};
    // Kept beside the stored members, never written: |data| (`norm`), and the first 8 bytes of
    // the SHA-256 of the key, big-endian (the segment hash of the listings).
    double norm = 0;
    std::uint64_t segment_hash = 0;
};
using VectorPtr = std::shared_ptr<const Vector>;
using Vectors = PersistentMap<std::string, VectorPtr>;

}  // namespace quoravin::models::s3vectors
