// S3 services for unit tests over the in-memory doubles of s3_fakes.hpp: `memory_s3`, over a
// TestObjects blob store, a MemoryCatalog and random identifiers on the clock given (a manual
// clock at its epoch by default) or with the buckets named, and `SealedBucket`, whose store,
// catalog and clock the test keeps. For tests only; the caller owns the service, as safe to
// share as any S3.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/s3.hpp"
#include "test_support/s3_fakes.hpp"

namespace quoravin::services::s3::testing {

inline std::unique_ptr<S3> memory_s3(
    std::shared_ptr<const clock::Clock> clock = std::make_shared<clock::ManualClock>()) {
    return S3::persistent(std::make_shared<TestObjects>(), std::make_shared<MemoryCatalog>(),
                          std::make_shared<ids::RandomIds>(), std::move(clock));
}

// The service on a manual clock, with one empty bucket per name of `buckets`, made in us-east-1
// without a location constraint.
inline std::unique_ptr<S3> memory_s3(std::initializer_list<const char*> buckets) {
    auto s3 = memory_s3();
    for (const char* bucket : buckets) {
        s3->bucket_settings().create_bucket_with_acl(bucket, "us-east-1", std::nullopt);
    }
    return s3;
}

// A service with the limits given over a store that seals every plain body (SSE-S3), a
// MemoryCatalog and a manual clock, with the bucket "bkt" in us-east-1.
struct SealedBucket {
    explicit SealedBucket(S3Limits limits = {})
        : store(std::make_shared<TestObjects>(true)),
          catalog(std::make_shared<MemoryCatalog>()),
          clock(std::make_shared<clock::ManualClock>()),
          s3(S3::with_limits(
              S3::persistent(store, catalog, std::make_shared<ids::RandomIds>(), clock),
              limits)) {
        s3->bucket_settings().create_bucket_with_acl("bkt", "us-east-1", std::nullopt);
    }

    // The blobs the store holds.
    std::size_t blobs() { return store->inner().keys().size(); }

    std::shared_ptr<TestObjects> store;
    std::shared_ptr<MemoryCatalog> catalog;
    std::shared_ptr<clock::ManualClock> clock;
    std::unique_ptr<S3> s3;
};

}  // namespace quoravin::services::s3::testing
