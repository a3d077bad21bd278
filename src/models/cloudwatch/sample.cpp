/*
 * Combines and reads aggregates from four running figures, without the values behind them, so the
 * average is worked out from sum and count when asked for.
 */
#include "models/cloudwatch/sample.hpp"

#include <algorithm>
#include <cmath>

#include "models/error.hpp"

namespace quoravin::models::cloudwatch {

Aggregate Aggregate::merged(const Aggregate& other) const {
    // For example {2, 6, 1, 5} with {1, 9, 9, 9} gives {3, 15, 1, 9}, whose average is 5.
    return {count + other.count, sum + other.sum, std::min(min, other.min),
            std::max(max, other.max)};
}

bool Aggregate::finite() const {
    return std::isfinite(count) && std::isfinite(sum) && std::isfinite(min) && std::isfinite(max);
}

double Aggregate::statistic(std::string_view name) const {
    if (name == "SampleCount") return count;
    if (name == "Sum") return sum;
    if (name == "Minimum") return min;
    if (name == "Maximum") return max;
    if (name == "Average") return sum / count;
    throw error::AwsError::client("InvalidParameterValue", "Unsupported statistic");
}

}  // namespace quoravin::models::cloudwatch
