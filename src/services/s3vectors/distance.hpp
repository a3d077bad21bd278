// The distance of a query vector to a stored vector, and the rendering of a stored vector in
// replies. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3vectors/catalog.hpp"

namespace quoravin::services::s3vectors {

// "euclidean": the square root of the sum of squared differences; any other metric (cosine):
// 1 - dot / (|q| |v|), held to [0, 2]. Every component is widened to a 64-bit float and the sums
// run in index order over the shorter list, without fused multiply-adds.
double distance(const std::vector<float>& query, const std::vector<float>& stored,
                std::string_view metric);
// As `distance`, with the norms already known (|q| and |v| computed by models::s3vectors::norm).
double distance(const std::vector<float>& query, double query_norm,
                const models::s3vectors::Vector& stored, bool euclidean);
// As `distance`, of the stored components `stored` whose norm is `stored_norm`.
double distance(std::span<const float> query, double query_norm, std::span<const float> stored,
                double stored_norm, bool euclidean);

// {"data": {"float32": [...]} when `with_data`, "key", "metadata" when `with_metadata` and the
// vector has metadata}; each component as its exact 64-bit widening.
nlohmann::json render(const std::string& key, const models::s3vectors::Vector& vector,
                      bool with_data, bool with_metadata);

}  // namespace quoravin::services::s3vectors
