// Built with -ffp-contract=off (CMakeLists.txt): GCC would otherwise fuse `sum += a * b` into a
// multiply-add, which changes the last bits of a score and the order of near ties.
#include "services/s3vectors/distance.hpp"

#include <algorithm>
#include <cmath>

namespace quoravin::services::s3vectors {

namespace {

double euclidean(std::span<const float> query, std::span<const float> stored) {
    // Bounds the loop by the shorter list, so neither span is read past its end.
    const auto count = std::min(query.size(), stored.size());
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Widened before subtracting, so the difference is not rounded to float precision first.
        const double difference = static_cast<double>(query[i]) - static_cast<double>(stored[i]);
        sum += difference * difference;
    }
    // For (0, 3) and (4, 0) the sum is 16 + 9 = 25 and the distance 5.
    return std::sqrt(sum);
}

double cosine(std::span<const float> query, double query_norm, std::span<const float> stored,
              double stored_norm) {
    const auto count = std::min(query.size(), stored.size());
    double dot = 0;
    for (std::size_t i = 0; i < count; ++i) {
        dot += static_cast<double>(query[i]) * static_cast<double>(stored[i]);
    }
    // Both norms must be nonzero. For (1, 0) and (-2, 0) the dot product is -2 and the norms 1 and
    // 2, which gives 1 + 1 = 2, the far end of the range.
    const double d = 1.0 - dot / (query_norm * stored_norm);
    // Rounding can carry the quotient just past 1 or -1; the clamp keeps such a result from
    // falling below 0 or rising above 2.
    return std::clamp(d, 0.0, 2.0);
}

}  // namespace

double distance(const std::vector<float>& query, const std::vector<float>& stored,
                std::string_view metric) {
    if (metric == "euclidean") return euclidean(query, stored);
    // Computes both norms on each call; the overloads below take them ready made, which saves two
    // passes per stored vector.
    return cosine(query, models::s3vectors::norm(query), stored, models::s3vectors::norm(stored));
}

double distance(const std::vector<float>& query, double query_norm,
                const models::s3vectors::Vector& stored, bool euclidean_metric) {
    if (euclidean_metric) return euclidean(query, stored.data);
    return cosine(query, query_norm, stored.data, stored.norm);
}

double distance(std::span<const float> query, double query_norm, std::span<const float> stored,
                double stored_norm, bool euclidean_metric) {
    if (euclidean_metric) return euclidean(query, stored);
    return cosine(query, query_norm, stored, stored_norm);
}

nlohmann::json render(const std::string& key, const models::s3vectors::Vector& vector,
                      bool with_data, bool with_metadata) {
    nlohmann::json out = nlohmann::json::object();
    if (with_data) {
        nlohmann::json components = nlohmann::json::array();
        // The json type has no reserve of its own, so the underlying array is reached by
        // reference.
        components.get_ref<nlohmann::json::array_t&>().reserve(vector.data.size());
        for (const float component : vector.data) {
            // Widening is exact but shows the float's real value: 0.1F is written as
            // 0.10000000149011612.
            components.push_back(static_cast<double>(component));
        }
        out["data"] = {{"float32", std::move(components)}};
    }
    out["key"] = key;
    if (with_metadata && vector.metadata) out["metadata"] = *vector.metadata;
    return out;
}

}  // namespace quoravin::services::s3vectors
