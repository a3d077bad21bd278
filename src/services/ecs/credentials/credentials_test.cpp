/*
 * Runs TaskCredentials against a fake session store and a clock that moves only when a test sets
 * it, so that each renewal happens at an exact second. A token comes from issue, is exchanged for
 * keys by fetch, which may renew the session behind it, and dies with its task in release, which
 * revokes the sessions. The fake numbers its sessions in issue order ("ASIA1", "ASIA2"), and the
 * tests read those numbers to tell which session was served, replaced or revoked. The last test
 * wraps the fake so that one task's issue blocks while another thread works on a second task.
 */
#include "services/ecs/credentials/credentials.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "test_support/captured_log.hpp"
#include "test_support/workload_sessions.hpp"

namespace quoravin::services::ecs::credentials {
namespace {

using clients::containers::ContainerSpec;
using models::workload::WorkloadCredentialError;
using std::chrono::seconds;

const std::string kRole = "arn:aws:iam::000000000000:role/task";
const std::string kTaskA = "arn:aws:ecs:eu-west-1:000000000000:task/demo/aaaa";
const std::string kTaskB = "arn:aws:ecs:eu-west-1:000000000000:task/demo/bbbb";

// One credentials table with its collaborators, built afresh for each case so that session numbers
// and tokens start over. The fake stands behind the table unless other sessions are passed in.
struct Table {
    explicit Table(std::string endpoint = "http://127.0.0.1:4566",
                   std::shared_ptr<workload_identity::WorkloadSessions> sessions = nullptr)
        : fake(std::make_shared<test_support::FakeWorkloadSessions>(clock)),
          table(workload_identity::WorkloadCredentialSource{std::move(endpoint),
                                                            sessions ? sessions : fake},
                std::make_shared<ids::SequentialIds>(), clock) {}

    // Takes negative steps too, which the refusal test uses to go back to before a renewal was
    // due.
    void advance(seconds by) { clock->set(clock->now() + by); }

    // Must stay declared before fake and table: members are initialised in declaration order, and
    // both of those are constructed from this clock.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(seconds(1'700'000'000)));
    std::shared_ptr<test_support::FakeWorkloadSessions> fake;
    TaskCredentials table;
};

TEST(EcsTaskCredentials, IssueBindsTheSessionToTheTaskUnderAFreshToken) {
    Table t;
    const auto first = t.table.issue(kTaskA, kRole);
    const auto second = t.table.issue(kTaskA, kRole);
    // Two UUIDs without their hyphens.
    EXPECT_EQ(first, "0000000000004000800000000000000100000000000040008000000000000002");
    // The same task and role asked for twice give two tokens, each with a session of its own.
    EXPECT_NE(first, second);
    // Stops the test here on a wrong count, since the next line indexes the first grant.
    ASSERT_EQ(t.fake->grants.size(), 2u);
    const auto& grant = t.fake->grants[0];
    EXPECT_EQ(grant.role_arn, kRole);
    // The session is named after the last segment of the task ARN: ".../task/demo/aaaa" gives
    // "aaaa".
    EXPECT_EQ(grant.session_name, "aaaa");
    EXPECT_EQ(grant.workload_arn, kTaskA);
    EXPECT_EQ(grant.kind, models::workload::WorkloadKind::EcsTask);
    EXPECT_EQ(grant.duration_seconds, 3600);
    EXPECT_EQ(t.table.fetch(first)->access_key_id, "ASIA1");
    EXPECT_EQ(t.table.fetch(second)->access_key_id, "ASIA2");
    // An unknown token is answered with an empty result, not with an exception.
    EXPECT_FALSE(t.table.fetch("00"));
}

TEST(EcsTaskCredentials, FetchRenewsFromNineHundredSecondsLeftAndReleaseRevokesAll) {
    // The rows sit on both sides of the renewal edge: at 2699 s there are 3600 - 2699 = 901 s left
    // and the session is kept, at 2700 s exactly 900 s are left and it is renewed. At 4000 s it
    // has already expired, and fetch still renews it.
    const struct {
        seconds after;  // from the issue; the session lives 3600 s
        std::vector<std::string> fetched;
        std::vector<std::string> revoked;
    } cases[] = {
        {seconds(2699), {"ASIA1", "ASIA1"}, {"ASIA1"}},
        {seconds(2700), {"ASIA2", "ASIA2"}, {"ASIA1", "ASIA2"}},
        {seconds(4000), {"ASIA2", "ASIA2"}, {"ASIA1", "ASIA2"}},
    };
    for (const auto& c : cases) {
        Table t;
        const auto token = t.table.issue(kTaskA, kRole);
        t.advance(c.after);
        std::vector<std::string> fetched;
        // The second fetch shows that the renewed session was stored: it gives "ASIA2" again,
        // where a second renewal would give "ASIA3".
        for (int i = 0; i < 2; ++i) fetched.push_back(t.table.fetch(token)->access_key_id);
        EXPECT_EQ(fetched, c.fetched) << c.after.count();
        t.table.release(kTaskA);
        // A replaced session is on the list along with the current one, the older first.
        EXPECT_EQ(t.fake->revoked, c.revoked) << c.after.count();
        EXPECT_FALSE(t.table.fetch(token)) << c.after.count();
        // A second release finds nothing.
        t.table.release(kTaskA);
        EXPECT_EQ(t.fake->revoked, c.revoked) << c.after.count();
    }
}

TEST(EcsTaskCredentials, RefusalsLeaveTheTableAsItWas) {
    Table t;
    // The fake refuses issues for as long as this is set, so it has to be reset before the next
    // issue can succeed.
    t.fake->issue_failure = WorkloadCredentialError::untrusted_role(kRole);
    EXPECT_THROW(t.table.issue(kTaskA, kRole), WorkloadCredentialError);
    EXPECT_EQ(t.table.size(), 0u);

    t.fake->issue_failure.reset();
    const auto token = t.table.issue(kTaskA, kRole);
    // Leaves 600 s of the 3600, which is inside the renewal window, so the next fetch has to ask
    // for a new session and meets the refusal.
    t.advance(seconds(3000));
    t.fake->issue_failure = WorkloadCredentialError::missing_role(kRole);
    try {
        t.table.fetch(token);
        // Reached only when fetch did not throw; the try block is written out because the message
        // of the error is checked as well.
        ADD_FAILURE() << "the renewal was not refused";
    } catch (const WorkloadCredentialError& error) {
        EXPECT_STREQ(error.what(), ("Role " + kRole + " does not exist").c_str());
    }
    // The old session stays, and nothing was retired for the refusal.
    t.advance(seconds(-2000));
    // The clock now stands 1000 s after the issue with 2600 s left, so fetch serves the stored
    // session without asking for another, although the fake would still refuse. It is "ASIA2"
    // because the refused first issue used up a number.
    EXPECT_EQ(t.table.fetch(token)->access_key_id, "ASIA2");
    t.table.release(kTaskA);
    EXPECT_EQ(t.fake->revoked, (std::vector<std::string>{"ASIA2"}));
}

TEST(EcsTaskCredentials, ReleaseTakesOnlyTheTaskAndGoesOnPastARefusedRevocation) {
    test_support::CapturedLog log;
    Table t;
    // Numbers run across tasks: a1 holds "ASIA1", b "ASIA2" and a2 "ASIA3".
    const auto a1 = t.table.issue(kTaskA, kRole);
    const auto b = t.table.issue(kTaskB, kRole);
    const auto a2 = t.table.issue(kTaskA, kRole);
    t.fake->failing_revocations = {"ASIA1"};
    t.table.release(kTaskA);
    // The fake lists a key even when it refuses to revoke it, so "ASIA1" shows the attempt and
    // "ASIA3" shows that the loop went on after it.
    EXPECT_EQ(t.fake->revoked, (std::vector<std::string>{"ASIA1", "ASIA3"}));
    // The token is gone even though its session could not be revoked.
    EXPECT_FALSE(t.table.fetch(a1));
    EXPECT_FALSE(t.table.fetch(a2));
    EXPECT_EQ(t.table.fetch(b)->access_key_id, "ASIA2");
    // One refusal gives one warning, and the text carries neither the token nor the access key.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "warning cannot revoke task credentials: the IAM catalog cannot be "
                               "written"}));
}

TEST(EcsTaskCredentials, AttachAddsTheLoopbackCredentialsUriAndTheEndpoint) {
    const struct {
        std::string endpoint;
        std::string uri;
    } cases[] = {
        {"http://h:4566", "http://127.0.0.1:4566/_quoravin/workload-credentials/tok"},
        {"https://h:4566/base", "https://127.0.0.1:4566/base/_quoravin/workload-credentials/tok"},
        {"http://h", "http://127.0.0.1:80/_quoravin/workload-credentials/tok"},
        {"https://h/a/b", "https://127.0.0.1:443/a/b/_quoravin/workload-credentials/tok"},
    };
    for (const auto& c : cases) {
        Table t(c.endpoint);
        auto spec = ContainerSpec::make("app", "img");
        spec.env = {{"MODE", "x"}};
        spec.network = "container:relay";
        auto attached = t.table.attach(spec, "tok");
        // The container's own variables stay in front and the two new ones follow.
        // AWS_ENDPOINT_URL carries the endpoint as configured, host included, unlike the loopback
        // URI.
        EXPECT_EQ(attached.env, (std::vector<std::pair<std::string, std::string>>{
                                    {"MODE", "x"},
                                    {"AWS_CONTAINER_CREDENTIALS_FULL_URI", c.uri},
                                    {"AWS_ENDPOINT_URL", c.endpoint}}))
            << c.endpoint;
        attached.env = spec.env;
        EXPECT_EQ(attached.network, spec.network);
        EXPECT_EQ(attached.hosts, spec.hosts);
        EXPECT_EQ(attached.labels, spec.labels);
    }
    EXPECT_EQ(Table("http://h:4566").table.endpoint().port, 4566);
}

// Sessions whose issues for one task wait inside IAM until they are let go.
class StalledSessions final : public workload_identity::WorkloadSessions {
  public:
    StalledSessions(std::shared_ptr<test_support::FakeWorkloadSessions> inner, std::string task)
        : inner_(std::move(inner)), task_(std::move(task)) {}

    models::workload::AdmittedRole admit(std::string_view role,
                                         models::workload::WorkloadKind kind) const override {
        return inner_->admit(role, kind);
    }
    // Blocks only for the chosen task and only while the stall is on. The lock ends with the if
    // block, so the inner issue runs without it.
    models::workload::WorkloadCredentials issue(
        const models::workload::WorkloadGrant& grant) override {
        if (grant.workload_arn == task_) {
            std::unique_lock lock(mutex_);
            if (stall_) {
                // Counted under the mutex before the notification and never lowered, so
                // await_waiting also succeeds when the issue arrived before the call.
                ++waiting_;
                changed_.notify_all();
                // Waiting gives up the mutex, which lets stall and await_waiting take it; the
                // predicate guards against spurious wake-ups.
                changed_.wait(lock, [&] { return !stall_; });
            }
        }
        return inner_->issue(grant);
    }
    void revoke(std::string_view key) override { inner_->revoke(key); }

    void stall(bool on) {
        std::lock_guard lock(mutex_);
        stall_ = on;
        changed_.notify_all();
    }
    // False when no issue has stalled within the limit.
    bool await_waiting(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_ > 0; });
    }

  private:
    std::shared_ptr<test_support::FakeWorkloadSessions> inner_;
    std::string task_;
    // Guards stall_ and waiting_, which the test thread and the renewing thread share.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stall_ = false;
    int waiting_ = 0;
};

TEST(EcsTaskCredentials, ARenewalStalledInsideIamHoldsUpOnlyItsOwnTask) {
    auto clock = std::make_shared<clock::ManualClock>(clock::WallTime(seconds(1'700'000'000)));
    auto fake = std::make_shared<test_support::FakeWorkloadSessions>(clock);
    auto stalled = std::make_shared<StalledSessions>(fake, kTaskA);
    TaskCredentials table({"http://127.0.0.1:4566", stalled},
                          std::make_shared<ids::SequentialIds>(), clock);
    const auto a = table.issue(kTaskA, kRole);
    const auto b = table.issue(kTaskB, kRole);
    const auto c = table.issue(kTaskB, kRole);
    // Leaves 600 s on all three sessions, so the next fetch of any of them renews.
    clock->set(clock->now() + seconds(3000));

    stalled->stall(true);
    auto renewal = std::async(std::launch::async, [&] { return table.fetch(a)->access_key_id; });
    // The renewal must be inside issue before the other task starts, or the test would not show
    // the two overlapping.
    ASSERT_TRUE(stalled->await_waiting(std::chrono::seconds(10)));
    // The other task renews, is served, is released and gets a new token meanwhile.
    auto others = std::async(std::launch::async, [&] {
        const auto renewed = table.fetch(b)->access_key_id;
        table.release(kTaskB);
        table.issue(kTaskB, kRole);
        return renewed;
    });
    // The limit turns a wait on the stalled task into a failed assertion here.
    ASSERT_EQ(others.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(others.get(), "ASIA4");
    // Token c belongs to the same task as b and went with its release.
    EXPECT_FALSE(table.fetch(c));
    // Still waiting, so all the work on the other task was done during the stall.
    EXPECT_EQ(renewal.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    stalled->stall(false);
    // The fake numbers a session only once the stall lets the call through: b's renewal took 4 and
    // the new token 5, which leaves 6.
    EXPECT_EQ(renewal.get(), "ASIA6");
    table.release(kTaskA);
    // Revocations go token by token in issue order, the replaced session before its successor: 2
    // and 4 for b, 3 for c, which was never renewed, then 1 and 6 for a. "ASIA5" is absent because
    // its token was issued after the release of its task.
    EXPECT_EQ(fake->revoked,
              (std::vector<std::string>{"ASIA2", "ASIA4", "ASIA3", "ASIA1", "ASIA6"}));
}

}  // namespace
}  // namespace quoravin::services::ecs::credentials
