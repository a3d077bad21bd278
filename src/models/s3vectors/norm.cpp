// Built with -ffp-contract=off (CMakeLists.txt): a fused multiply-add would change the last bits
// of the sum, and cosine scores must be the same whether the norm is kept or recomputed.
#include <cmath>

#include "models/s3vectors/catalog.hpp"

namespace quoravin::models::s3vectors {

double norm(const std::vector<float>& data) {
    double sum = 0;
    for (const float component : data) {
        const auto wide = static_cast<double>(component);
        sum += wide * wide;
    }
    return std::sqrt(sum);
}

}  // namespace quoravin::models::s3vectors
