// Buckets planted straight into a memory catalog and the S3 service opened over it, as the
// fixtures of the service's tests set them up. For tests only.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "models/s3/records.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/s3.hpp"
#include "test_support/s3_fakes.hpp"

namespace quoravin::services::s3::testing {

using PlantedBucket = std::pair<const char*, models::s3::Settings>;

// Stores one bucket a row in us-east-1, holding the row's settings as stored.
inline void plant(MemoryCatalog& catalog, std::span<const PlantedBucket> buckets) {
    for (const auto& [name, settings] : buckets) {
        models::s3::Bucket bucket;
        bucket.name = name;
        bucket.region = "us-east-1";
        bucket.settings = settings;
        catalog.put(models::s3::seal(std::move(bucket)));
    }
}

// The service over a fresh TestObjects store and `catalog`, with sequential ids and the default
// limits.
inline std::shared_ptr<S3> open_over(
    std::shared_ptr<MemoryCatalog> catalog,
    std::shared_ptr<const clock::Clock> clock = std::make_shared<clock::ManualClock>()) {
    return S3::with_limits(S3::persistent(std::make_shared<TestObjects>(), std::move(catalog),
                                          std::make_shared<ids::SequentialIds>(), std::move(clock)),
                           {});
}

}  // namespace quoravin::services::s3::testing
