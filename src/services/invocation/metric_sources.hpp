// MetricSources: how other services put metric data of their own into CloudWatch's metric store
// (Logs' metric filters), each writer a named source whose samples at a revision replace what
// it gave before, so that a repeated write changes nothing. Implemented by CloudWatch's metric
// store and handed over at assembly (the monitoring worker hands it to each drain of Logs);
// shared between threads by its holders.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "models/cloudwatch/sample.hpp"

namespace quoravin::services::invocation {

class MetricSources {
  public:
    virtual ~MetricSources() = default;
    // Replaces everything `source` (not empty) contributed by the samples (distinct in metric,
    // unit and minute), unless a revision at least as high is already applied, which makes the
    // call a successful no-op; `now` is the current time in seconds. All or nothing. Throws the
    // store's AwsError: a refusal of bad input is a 4xx status.
    virtual void replace_source(const std::vector<models::cloudwatch::Sample>& samples,
                                std::string_view source, std::int64_t revision,
                                std::int64_t now) = 0;
};

}  // namespace quoravin::services::invocation
