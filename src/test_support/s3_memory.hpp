// The S3 service over memory doubles as the S3 route tests open it: a fresh TestObjects store,
// an empty MemoryCatalog, random ids and a manual clock, with the tests' buckets made in
// us-east-1. For tests only; each service belongs to the test that opens it.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/s3.hpp"
#include "test_support/s3_fakes.hpp"

namespace quoravin::services::s3::testing {

// The service, with one empty bucket per name of `buckets`, made in us-east-1 without a
// location constraint.
inline std::unique_ptr<S3> memory_s3(std::initializer_list<const char*> buckets = {}) {
    auto s3 =
        S3::persistent(std::make_shared<TestObjects>(), std::make_shared<MemoryCatalog>(),
                       std::make_shared<ids::RandomIds>(), std::make_shared<clock::ManualClock>());
    for (const char* bucket : buckets) {
        s3->bucket_settings().create_bucket_with_acl(bucket, "us-east-1", std::nullopt);
    }
    return s3;
}

}  // namespace quoravin::services::s3::testing
