// BucketChanges: what a component of the S3 service asks of the state the components share to
// change one bucket: the bucket's gate, its published record, the commit of a working copy, the
// retention clock, the account and the clock. The state (`S3State`, state.hpp) implements it and
// hands it to the components that need no more of it when it builds them, so that they include
// this header, not the state's. Safe from any thread, as the state is.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/s3/records.hpp"
#include "services/clock/clock.hpp"
#include "services/s3/gates.hpp"

namespace quoravin::services::s3 {

class BucketChanges {
  public:
    // The account the buckets belong to.
    virtual const std::string& account() const = 0;
    // The injected clock.
    virtual const clock::Clock& clock() const = 0;
    // The gate of the bucket `name`, to hold from before its record is read until its commit.
    virtual std::shared_ptr<Gate> gate(std::string_view name) = 0;
    // The published record of a bucket, or "NoSuchBucket" (404).
    virtual models::s3::BucketPtr bucket(std::string_view name) const = 0;
    // Publishes `next` (absent: the bucket is removed) in place of `previous`, with the change's
    // intents recorded on the way; the caller holds the bucket's gate from before it read
    // `previous`. Throws AwsError; on any failure the catalog and the memory are as before.
    virtual void commit(const models::s3::Sealed<models::s3::Bucket>* previous,
                        const models::s3::Bucket* next) = 0;
    // The bucket's retention clock: the earlier of the wall clock and the bucket's anchor
    // advanced by the monotonic time since. Never fails.
    virtual models::date_time::Instant retention_now(const models::s3::Bucket& bucket) = 0;

  protected:
    ~BucketChanges() = default;
};

// Logs `error` and throws "InternalFailure" naming the step.
[[noreturn]] void step_failed(const char* step, const std::exception& error);

// Runs one step of a change under a gate: an AwsError passes; any other exception becomes
// "InternalFailure" naming the step, so that nothing else leaves a gate.
template <class F>
auto guarded_step(const char* step, F&& body) {
    try {
        return body();
    } catch (const models::error::AwsError&) {
        throw;
    } catch (const std::exception& error) {
        step_failed(step, error);
    }
}

// Read-change-commit of one bucket of `changes` (a BucketChanges, or the state itself) under its
// gate: `change` gets a working copy and may throw AwsError; its result is returned after the
// commit. Never call it while holding the same bucket's gate.
template <class Changes, class Change>
auto update_bucket(Changes& changes, std::string_view name, Change&& change) {
    auto held = changes.gate(name);
    std::lock_guard lock(*held);
    const models::s3::BucketPtr read = changes.bucket(name);
    models::s3::Bucket working = *read;
    using Result = decltype(change(working));
    if constexpr (std::is_void_v<Result>) {
        guarded_step("S3 bucket change", [&] { change(working); });
        changes.commit(read.get(), &working);
    } else {
        Result result = guarded_step("S3 bucket change", [&] { return change(working); });
        changes.commit(read.get(), &working);
        return result;
    }
}

}  // namespace quoravin::services::s3
