// The measurement records of CloudWatch's metric store: a Sample (one measurement of one metric
// identity and unit) and its Aggregate. CloudWatch's request layer and its store pass them, and
// so do the services that put metrics of their own (Logs' metric filters). Plain values, safe to
// copy and to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::models::cloudwatch {

// count, sum, min and max of a set of values.
struct Aggregate {
    double count = 0;
    double sum = 0;
    double min = 0;
    double max = 0;

    // Both sets together: counts and sums added, the lower minimum, the higher maximum.
    Aggregate merged(const Aggregate& other) const;
    bool finite() const;
    // "SampleCount", "Sum", "Minimum", "Maximum" or "Average" (names compared exactly); any other
    // name: "InvalidParameterValue" "Unsupported statistic".
    double statistic(std::string_view name) const;

    bool operator==(const Aggregate&) const = default;
};

using Dimensions = std::vector<std::pair<std::string, std::string>>;

struct Sample {
    std::string region;
    std::string namespace_;
    std::string name;
    Dimensions dimensions;  // sorted by name, names unique
    std::string unit;
    std::int64_t timestamp = 0;
    Aggregate aggregate{1, 0, 0, 0};
};

}  // namespace quoravin::models::cloudwatch
