// An S3 service for unit tests over the in-memory doubles of s3_fakes.hpp: a TestObjects blob
// store, a MemoryCatalog and random identifiers, on the clock given (a manual clock at its epoch
// by default). For tests only; the caller owns the service, as safe to share as any S3.
#pragma once

#include <memory>
#include <utility>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/s3.hpp"
#include "test_support/s3_fakes.hpp"

namespace quoravin::services::s3::testing {

inline std::unique_ptr<S3> memory_s3(
    std::shared_ptr<const clock::Clock> clock = std::make_shared<clock::ManualClock>()) {
    return S3::persistent(std::make_shared<TestObjects>(), std::make_shared<MemoryCatalog>(),
                          std::make_shared<ids::RandomIds>(), std::move(clock));
}

}  // namespace quoravin::services::s3::testing
