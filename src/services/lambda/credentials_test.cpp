#include <gtest/gtest.h>

#include <thread>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/credentials.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/refusal.hpp"
#include "test_support/workload_sessions.hpp"

namespace quoravin::services::lambda::credentials {
namespace {

using models::lambda::LambdaFunction;
using models::workload::WorkloadCredentialError;
using std::chrono::seconds;

const std::string kRole = "arn:aws:iam::123456789012:role/exec";

std::string failure_of(const std::function<void()>& run) {
    return test_support::outcome_line(run, {.form = "{code} {status} {message}", .passed = "no error"});
}

LambdaFunction function(std::string name, std::string version = "$LATEST") {
    LambdaFunction f;
    f.name = name;
    f.arn = "arn:aws:lambda:us-east-1:123456789012:function:" + name;
    f.region = "us-east-1";
    f.version = std::move(version);
    f.role = kRole;
    f.revision_id = "rev-1";
    f.timeout = 3;
    return f;
}

TEST(LambdaCredentialNames, ReservedKeys) {
    EXPECT_TRUE(is_reserved("AWS_ENDPOINT_URL"));
    EXPECT_FALSE(is_reserved("aws_region"));
    EXPECT_FALSE(is_reserved("AWS_REGION_NAME"));
    const std::string prefix =
        "InvalidParameterValueException 400 Lambda was unable to configure your environment "
        "variables because the environment variables you have provided contains reserved keys "
        "that are currently not supported for modification. Reserved keys used in this request: ";
    const struct {
        std::map<std::string, std::string> variables;
        std::string expected;
    } cases[] = {
        {{{"AWS_REGION", "x"}, {"MY_KEY", "y"}}, prefix + "AWS_REGION"},
        {{{"AWS_SESSION_TOKEN", "x"}, {"AWS_REGION", "y"}}, prefix + "AWS_REGION, AWS_SESSION_TOKEN"},
        {{{"AWS_LAMBDA_FUNCTION_MEMORY_SIZE", "1"}, {"AWS_LAMBDA_LOG_GROUP", "g"}},
         prefix + "AWS_LAMBDA_FUNCTION_MEMORY_SIZE"},
        {{{"MY_KEY", "y"}}, "no error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { refuse_reserved(c.variables); }), c.expected);
    }
}

TEST(LambdaCredentialNames, AssumptionAndAdmissionFailures) {
    const auto denied = "AccessDeniedException 502 Lambda was unable to assume the function's "
                        "execution role " + kRole + ": Role " + kRole;
    const auto refused = std::string(
        "InvalidParameterValueException 400 The role defined for the function cannot be assumed "
        "by Lambda.");
    const struct {
        WorkloadCredentialError failure;
        std::string invoked;
        std::string admitted;
    } cases[] = {
        {WorkloadCredentialError::missing_role(kRole), denied + " does not exist.", refused},
        {WorkloadCredentialError::untrusted_role(kRole),
         denied + " does not trust the workload service.", refused},
        {WorkloadCredentialError::replaced_role(kRole),
         denied + " was replaced since the workload was configured.", refused},
        {WorkloadCredentialError::quota(),
         "TooManyRequestsException 429 Lambda cannot obtain credentials for role " + kRole +
             ": The account has reached its active session quota.",
         refused},
        {WorkloadCredentialError::other("catalog unreadable"),
         "ServiceException 500 catalog unreadable", "ServiceException 500 catalog unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure.what());
        EXPECT_EQ(failure_of([&] { throw assumption_failure(kRole, c.failure); }), c.invoked);
        EXPECT_EQ(failure_of([&] { throw admission_failure(c.failure); }), c.admitted);
    }
}

class LambdaLeases : public ::testing::Test {
  protected:
    std::shared_ptr<clock::ManualClock> clock_ =
        std::make_shared<clock::ManualClock>(clock::WallTime{seconds(1'700'000'000)});
    std::shared_ptr<test_support::FakeWorkloadSessions> sessions_ =
        std::make_shared<test_support::FakeWorkloadSessions>(clock_);
    Leases leases_{sessions_, clock_, std::make_shared<ids::SequentialIds>()};
    int existence_checks_ = 0;

    std::shared_ptr<const Lease> lease(const LambdaFunction& f, const std::string& role_id = "AROAFIRST") {
        return leases_.lease(f, role_id, [&] { ++existence_checks_; });
    }
    std::string key(const LambdaFunction& f, const std::string& role_id = "AROAFIRST") {
        return lease(f, role_id)->credentials.access_key_id;
    }
};

TEST_F(LambdaLeases, ReusedUntilTheTimeoutAndMarginRemain) {
    auto f = function("echo");
    const auto first = lease(f);
    EXPECT_EQ(first->credentials.access_key_id, "ASIA1");
    EXPECT_EQ(first->revision, "rev-1");
    ASSERT_EQ(sessions_->grants.size(), 1u);
    const auto& grant = sessions_->grants[0];
    EXPECT_EQ(grant.role_arn, kRole);
    EXPECT_EQ(grant.session_name, "echo");
    EXPECT_EQ(grant.workload_arn, f.arn);
    EXPECT_EQ(grant.kind, models::workload::WorkloadKind::Lambda);
    EXPECT_EQ(grant.duration_seconds, 3600);

    // Lifetime 3600 s, timeout 3 s: more than 303 s left reuses.
    clock_->advance(seconds(3296));  // 304 s left
    EXPECT_EQ(key(f), "ASIA1");
    EXPECT_EQ(existence_checks_, 1);
    // 303.001 s left counts as 303, which is not more than timeout + 300: renews.
    clock_->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(key(f), "ASIA2");
    EXPECT_EQ(existence_checks_, 2);
    const auto second = lease(f);
    EXPECT_NE(second->id, first->id);
    EXPECT_EQ(second->history,
              (std::vector<Superseded>{{"ASIA1", first->credentials.expiration}}));
    // A longer timeout renews earlier.
    f.timeout = 900;
    clock_->advance(seconds(2400));  // 1200 s left of ASIA2
    EXPECT_EQ(key(f), "ASIA3");
    EXPECT_TRUE(sessions_->revoked.empty());
}

TEST_F(LambdaLeases, RevisionAndRoleChangesIssueAgain) {
    auto f = function("echo");
    const struct {
        std::string revision;
        std::string role_id;
        std::string expected;
    } steps[] = {
        {"rev-1", "AROAFIRST", "ASIA1"},  {"rev-1", "AROAFIRST", "ASIA1"},
        {"rev-2", "AROAFIRST", "ASIA2"},  {"rev-2", "AROAFIRST", "ASIA2"},
        {"rev-2", "AROASECOND", "ASIA3"}, {"rev-2", "AROASECOND", "ASIA3"},
    };
    for (const auto& step : steps) {
        f.revision_id = step.revision;
        sessions_->role_id = step.role_id;
        EXPECT_EQ(key(f, step.role_id), step.expected) << step.revision << " " << step.role_id;
    }
    EXPECT_EQ(sessions_->issued(), 3u);
}

TEST_F(LambdaLeases, HistoryKeepsOnlyUnexpiredKeys) {
    auto f = function("echo");
    lease(f);  // ASIA1 expires at t + 3600
    clock_->advance(seconds(10));
    f.revision_id = "rev-2";
    lease(f);  // ASIA2 expires at t + 3610
    clock_->advance(seconds(20));
    f.revision_id = "rev-3";
    auto third = lease(f);  // ASIA3
    EXPECT_EQ(third->history.size(), 2u);
    clock_->advance(seconds(3575));  // t + 3605: ASIA1 expired, ASIA2 not, ASIA3 has 25 s left
    auto fourth = lease(f);
    EXPECT_EQ(fourth->credentials.access_key_id, "ASIA4");
    std::vector<std::string> kept;
    for (const auto& earlier : fourth->history) kept.push_back(earlier.access_key_id);
    EXPECT_EQ(kept, (std::vector<std::string>{"ASIA2", "ASIA3"}));
}

TEST_F(LambdaLeases, RevocationPerVersionAndPerFunction) {
    test_support::CapturedLog log;
    auto latest = function("echo");
    auto one = function("echo", "1");
    auto other = function("echoes");
    lease(latest);  // ASIA1
    lease(one);     // ASIA2
    lease(other);   // ASIA3
    latest.revision_id = "rev-2";
    lease(latest);  // ASIA4, ASIA1 superseded
    EXPECT_EQ(leases_.size(), 3u);

    leases_.revoke(latest.arn, "1");
    EXPECT_EQ(sessions_->revoked, std::vector<std::string>{"ASIA2"});
    EXPECT_EQ(leases_.held(one.arn, "1"), nullptr);
    EXPECT_EQ(leases_.size(), 2u);

    // A failing revocation warns and the next key is still revoked; the lease goes anyway.
    sessions_->failing_revocations = {"ASIA1"};
    leases_.revoke(latest.arn, std::nullopt);
    EXPECT_EQ(sessions_->revoked, (std::vector<std::string>{"ASIA2", "ASIA1", "ASIA4"}));
    EXPECT_EQ(leases_.size(), 1u);
    EXPECT_NE(leases_.held(other.arn, "$LATEST"), nullptr);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "warning cannot revoke function credentials: the IAM catalog cannot be written");

    // Expired keys are not revoked; a function without leases revokes nothing.
    clock_->advance(seconds(3601));
    leases_.revoke(other.arn, std::nullopt);
    leases_.revoke(other.arn, std::nullopt);
    EXPECT_EQ(sessions_->revoked.size(), 3u);
    EXPECT_EQ(leases_.size(), 0u);

    // After revocation the next invocation issues new credentials.
    EXPECT_EQ(key(latest), "ASIA5");
}

TEST_F(LambdaLeases, FailuresLeaveTheTableAsItWas) {
    auto f = function("echo");
    sessions_->issue_failure = WorkloadCredentialError::quota();
    EXPECT_EQ(failure_of([&] { lease(f); }).substr(0, 29), "TooManyRequestsException 429 ");
    EXPECT_EQ(leases_.size(), 0u);
    sessions_->issue_failure.reset();
    const auto first = lease(f);

    // The version vanished before a renewal: its error, the held lease stays.
    f.revision_id = "rev-2";
    EXPECT_EQ(failure_of([&] {
                  leases_.lease(f, "AROAFIRST", [] { throw AwsError("ResourceNotFoundException", "gone", 404); });
              }),
              "ResourceNotFoundException 404 gone");
    EXPECT_EQ(leases_.held(f.arn, "$LATEST"), first);
    sessions_->issue_failure = WorkloadCredentialError::untrusted_role(kRole);
    EXPECT_EQ(failure_of([&] { lease(f); }).substr(0, 31), "AccessDeniedException 502 Lambd");
    EXPECT_EQ(leases_.held(f.arn, "$LATEST"), first);
}

TEST_F(LambdaLeases, ParallelFirstInvocationsShareOneIssue) {
    sessions_->issue_pause = std::chrono::milliseconds(50);
    const auto f = function("echo");
    std::vector<std::shared_ptr<const Lease>> seen(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = leases_.lease(f, "AROAFIRST", [] {}); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sessions_->issued(), 1u);
    for (const auto& lease : seen) EXPECT_EQ(lease, seen[0]);

    // Another version is not held up by a renewal in progress of this one.
    sessions_->issue_pause = std::chrono::milliseconds(1000);
    auto renewal = std::thread([&] {
        auto changed = f;
        changed.revision_id = "rev-2";
        leases_.lease(changed, "AROAFIRST", [] {});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sessions_->issue_pause = std::chrono::milliseconds(0);
    const auto began = std::chrono::steady_clock::now();
    leases_.lease(function("other"), "AROAFIRST", [] {});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
    renewal.join();
    EXPECT_EQ(sessions_->issued(), 3u);
}

}  // namespace
}  // namespace quoravin::services::lambda::credentials
