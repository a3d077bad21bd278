/*
 * Computes the score of two vectors and decides which of two scores is better. `ranks_before`
 * compares integer keys instead of doubles, so zeros of either sign and even NaN have a fixed
 * place and sorting stays consistent.
 */
#include "services/dynamodb/vectors/score.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quoravin::services::dynamodb::vectors::search {

namespace {

// Unsigned keys in the IEEE 754 total order of doubles.
std::uint64_t total_order(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    constexpr std::uint64_t sign = std::uint64_t{1} << 63;
    // Inverting a negative's bits puts larger magnitudes lower; setting the sign bit lifts
    // positives above all negatives. Thus -0.0 becomes 0x7FFF…FF, just below +0.0 at 0x8000…00.
    return (bits & sign) != 0 ? ~bits : bits | sign;
}

}  // namespace

double score(DistanceFunction distance, const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    // -0.0 is the true neutral start: adding -0.0 to +0.0 would lose the sign.
    double dot = -0.0;
    double squares_a = -0.0;
    double squares_b = -0.0;
    double difference = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // In double, the square of a finite float neither overflows nor vanishes to zero.
        const double x = a[i];
        const double y = b[i];
        switch (distance) {
            case DistanceFunction::EUCLIDEAN: difference += (x - y) * (x - y); break;
            case DistanceFunction::DOT_PRODUCT: dot += x * y; break;
            case DistanceFunction::COSINE:
                dot += x * y;
                squares_a += x * x;
                squares_b += y * y;
                break;
        }
    }
    switch (distance) {
        case DistanceFunction::EUCLIDEAN: return std::sqrt(difference);
        case DistanceFunction::DOT_PRODUCT: return dot;
        case DistanceFunction::COSINE: break;
    }
    const double cosine = 1.0 - dot / (std::sqrt(squares_a) * std::sqrt(squares_b));
    // Rounding can push the quotient slightly past 1 or -1, which would leave the range.
    return std::clamp(cosine, 0.0, 2.0);
}

bool ranks_before(DistanceFunction distance, double a, double b) {
    const auto left = total_order(a);
    const auto right = total_order(b);
    return distance == DistanceFunction::DOT_PRODUCT ? left > right : left < right;
}

}  // namespace quoravin::services::dynamodb::vectors::search
