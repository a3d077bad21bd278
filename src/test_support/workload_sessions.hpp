// FakeWorkloadSessions: WorkloadSessions for tests. Admits every role with `role_id`, issues
// numbered credentials ("ASIA1", "secret1", "token1", …) that live `lifetime` from the clock's
// now, and records grants and revocations. Failures are set per operation. Safe to share between
// threads; `issue_pause` widens the window in which two issues could overlap.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/workload_identity/workload_sessions.hpp"

namespace quoravin::test_support {

class FakeWorkloadSessions final : public services::workload_identity::WorkloadSessions {
  public:
    using Error = models::workload::WorkloadCredentialError;

    explicit FakeWorkloadSessions(std::shared_ptr<const services::clock::Clock> clock)
        : clock_(std::move(clock)) {}

    models::workload::AdmittedRole admit(std::string_view role_arn,
                                         models::workload::WorkloadKind) const override {
        std::lock_guard lock(mutex_);
        ++admits;
        if (admit_failure) throw *admit_failure;
        return {std::string(role_arn), role_id};
    }

    models::workload::WorkloadCredentials issue(
        const models::workload::WorkloadGrant& grant) override {
        std::this_thread::sleep_for(issue_pause.load());
        std::lock_guard lock(mutex_);
        grants.push_back(grant);
        if (issue_failure) throw *issue_failure;
        const auto n = std::to_string(grants.size());
        return {"ASIA" + n,
                "secret" + n,
                "token" + n,
                grant.role_arn,
                role_id,
                clock_->now() + lifetime};
    }

    void revoke(std::string_view access_key_id) override {
        std::lock_guard lock(mutex_);
        revoked.emplace_back(access_key_id);
        if (failing_revocations.count(std::string(access_key_id))) {
            throw Error::other("the IAM catalog cannot be written");
        }
    }

    std::size_t issued() const {
        std::lock_guard lock(mutex_);
        return grants.size();
    }

    // Set before the code under test runs; read afterwards.
    std::string role_id = "AROAFIRST";
    std::chrono::seconds lifetime{3600};
    std::atomic<std::chrono::milliseconds> issue_pause{std::chrono::milliseconds(0)};
    std::optional<Error> admit_failure;
    std::optional<Error> issue_failure;
    std::set<std::string> failing_revocations;
    mutable int admits = 0;
    std::vector<models::workload::WorkloadGrant> grants;
    std::vector<std::string> revoked;

  private:
    std::shared_ptr<const services::clock::Clock> clock_;
    mutable std::mutex mutex_;
};

}  // namespace quoravin::test_support
