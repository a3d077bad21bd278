// BatchJobs: S3 Batch Operations as the job API, the runner and the Storage Lens export reach
// it: S3's objects that jobs read and write (invocation::BatchObjects), the authorizer that acts
// for job roles, and the runner's passes. A component of S3Control, which owns it (one per
// service, never copied) and whose state it changes; safe from any thread (passes of the runner
// never overlap).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/engine/component.hpp"
#include "services/s3control/faces.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/jobs/authorizer.hpp"

namespace quoravin::services::s3control::jobs {

class BatchJobs : engine::Component<Shared>, public ObjectDelivery {
  public:
    using Component::Component;

    // Start-up: the S3 objects jobs read and write (without them every bucket is missing).
    void install_store(std::shared_ptr<const invocation::BatchObjects> objects);
    // Those objects; "NoSuchBucket" (404) "The specified bucket does not exist" without them.
    const invocation::BatchObjects& store() const override;
    // Start-up: installs the batch authorizer (replacing an earlier one).
    void set_authorizer(std::shared_ptr<const BatchAuthorizer> authorizer);
    // The installed authorizer; "NotImplemented" (501) "Batch provider unavailable" without one.
    std::shared_ptr<const BatchAuthorizer> provider() const override;
    // The authorizer's `require` for the job role; throws its refusal unchanged.
    void authorize(std::string_view role, std::string_view action, std::string_view resource) const;
    // The whole content of an object (a version when `version` is set), read for the job role
    // `role`: S3's errors, "NotImplemented" (501) "This batch operation variant is unavailable"
    // over 64 MiB, the decryption's refusal, "InternalFailure" (500) "Batch object read
    // failed".
    std::string read(const std::string& bucket, const std::string& key,
                     const std::optional<std::string>& version, const std::string& role) const;
    // One pass of the runner (batch/runner.cpp): the Ready and Active jobs in (Priority
    // descending, JobId) order, each running its next tasks and recording every outcome at
    // once, a job whose tasks all have results completed (its report written first); at most
    // `limit` tasks. A job whose completion fails stays Active with its results and the pass
    // goes on; the first such error is thrown at the end. Returns the tasks run. Throws
    // "NoSuchJob" (404) "Job does not exist" for a job gone before its commit,
    // "InternalFailure" (500) for a job record it cannot read, and the commit's errors (the
    // pass ends there).
    std::size_t process(std::size_t limit);

  private:
    std::shared_ptr<const invocation::BatchObjects> store_;
    mutable std::mutex authorizer_mutex_;
    std::shared_ptr<const BatchAuthorizer> authorizer_;
    // Held for a whole pass of the runner: passes never overlap.
    std::mutex runner_lock_;
};

}  // namespace quoravin::services::s3control::jobs
