#include "services/iam/workload_sessions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "services/iam/service_sessions.hpp"
#include "test_support/iam_sessions.hpp"
#include "services/iam/sessions/store.hpp"
#include "services/workload_identity/service_principals.hpp"
#include "test_support/hooked_secrets.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/component.hpp"

namespace quoravin::services::iam::workload_sessions {
namespace {

using models::workload::WorkloadCredentialError;
using models::workload::WorkloadGrant;
using models::workload::WorkloadKind;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* account = test_support::StoredIam::account;
const std::string role_prefix = std::string("arn:aws:iam::") + account + ":role/";
const std::string function_arn =
    std::string("arn:aws:lambda:us-west-2:") + account + ":function:fn";
const std::string task_arn =
    std::string("arn:aws:ecs:eu-west-1:") + account + ":task/cluster/0123abcd";

std::string trust(std::string_view service) {
    return json{{"Version", "2012-10-17"},
                {"Statement",
                 {{{"Effect", "Allow"},
                   {"Principal", {{"Service", service}}},
                   {"Action", "sts:AssumeRole"}}}}}
        .dump();
}

TEST(WorkloadIssueError, MapsTheStoresRefusals) {
    const std::string arn = role_prefix + "fn";
    const std::vector<std::pair<AwsError, WorkloadCredentialError>> cases = {
        {AwsError("AccessDenied", "Execution role does not trust this service", 403),
         WorkloadCredentialError::untrusted_role(arn)},
        {AwsError("LimitExceeded", "Session quota exceeded", 400),
         WorkloadCredentialError::quota()},
        {AwsError("InternalFailure", "Execution session key collision", 500),
         WorkloadCredentialError::other("Execution session key collision")},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(issue_error(error, arn), expected) << error.code;
    }
    EXPECT_STREQ(WorkloadCredentialError::quota().what(),
                 "The account has reached its active session quota");
    EXPECT_STREQ(WorkloadCredentialError::replaced_role(arn).what(),
                 ("Role " + arn + " was replaced since the workload was configured").c_str());
}

TEST(WorkloadArnRegion, IsTheFourthFieldWhenPresent) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {function_arn, "us-west-2"},
        {task_arn, "eu-west-1"},
        {"arn:aws:lambda::123456789012:function:fn", std::nullopt},
        {"arn:aws:lambda:us-east-1", "us-east-1"},  // no fourth ":": runs to the end
        {"arn:aws:lambda:", std::nullopt},
        {"arn:aws:lambda", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [arn, expected] : cases) {
        const auto region = arn_region(arn);
        EXPECT_EQ(region ? std::optional(region->name()) : std::nullopt, expected) << arn;
    }
}

class WorkloadSessionTest : public session_tests::HookedDirectoryTest {
  protected:
    WorkloadSessionTest() {
        role("fn", trust(workload_identity::lambda_principal));
        role("task", trust(workload_identity::ecs_tasks_principal));
    }

    static WorkloadGrant grant(const std::string& role_name,
                               WorkloadKind kind = WorkloadKind::Lambda,
                               std::int64_t duration = 3600, std::string session = "fn-lease") {
        return {role_prefix + role_name, std::move(session),
                kind == WorkloadKind::Lambda ? function_arn : task_arn, kind, duration};
    }

    // The display text of the refusal, or "issued".
    std::string outcome(const WorkloadGrant& request) {
        try {
            sessions().issue(request);
            return "issued";
        } catch (const WorkloadCredentialError& error) {
            return error.what();
        }
    }

    workload_identity::WorkloadSessions& sessions() { return iam->sessions(); }
    const invocation::WorkloadRegions& regions() const { return iam->sessions(); }
};

TEST_F(WorkloadSessionTest, IssuedCredentialsAreASessionBoundToTheWorkload) {
    const auto admitted = sessions().admit(role_prefix + "fn", WorkloadKind::Lambda);
    EXPECT_EQ(admitted, (models::workload::AdmittedRole{role_prefix + "fn", iam->roles().role("fn").id}));

    const auto issued = sessions().issue(grant("fn"));
    EXPECT_EQ(issued.role_arn, role_prefix + "fn");
    EXPECT_EQ(issued.role_id, admitted.role_id);
    EXPECT_EQ(issued.expiration, stored.clock->now() + 1h);
    const auto session = iam->sessions().session(issued.access_key_id);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->secret, issued.secret_access_key);
    EXPECT_EQ(session->token, issued.session_token);
    EXPECT_EQ(session->arn, std::string("arn:aws:sts::") + account + ":assumed-role/fn/fn-lease");
    EXPECT_TRUE(session->policies.empty());
    EXPECT_EQ(session->workload,
              (models::workload::WorkloadBinding{WorkloadKind::Lambda, function_arn}));
    EXPECT_EQ(regions().region(issued.access_key_id), Region("us-west-2"));
    EXPECT_EQ(iam->sessions().session_attribution(issued.access_key_id)->workload,
              (json{{"kind", "lambda"}, {"arn", function_arn}}));

    // A reopened directory finds the session: it was durable before issue answered.
    auto reopened = stored.open();
    EXPECT_EQ(reopened->sessions().session(issued.access_key_id), session);
}

TEST_F(WorkloadSessionTest, DurationIsCutToTheRolesMaximum) {
    const std::vector<std::pair<std::int64_t, std::chrono::seconds>> cases = {
        {3600, 3600s}, {7200, 3600s}, {900, 900s}};
    for (const auto& [requested, expected] : cases) {
        EXPECT_EQ(sessions().issue(grant("fn", WorkloadKind::Lambda, requested)).expiration,
                  stored.clock->now() + expected)
            << requested;
    }
}

TEST_F(WorkloadSessionTest, RefusalsCarryTheirTextAndStoreNothing) {
    const std::string task = role_prefix + "task";
    const std::vector<std::pair<WorkloadGrant, std::string>> cases = {
        {grant("task"), "Role " + task + " does not trust the workload service"},
        {grant("fn", WorkloadKind::EcsTask),
         "Role " + role_prefix + "fn" + " does not trust the workload service"},
        {grant("fn", WorkloadKind::Lambda, 3600, "has space"), "Invalid IAM entity name"},
        {grant("gone"), "Role " + role_prefix + "gone does not exist"},
        {grant("bad name"), "Role " + role_prefix + "bad name does not exist"},
    };
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(outcome(request), expected) << request.role_arn;
    }
    EXPECT_EQ(stored_sessions(), 0u);
    EXPECT_EQ(outcome(grant("task", WorkloadKind::EcsTask)), "issued");
}

TEST_F(WorkloadSessionTest, QuotaHoldsUntilSessionsExpire) {
    const auto until = models::date_time::rfc3339(stored.clock->now() + 10min);
    iam->catalog().transact([&](catalog::IamState& state) {
        for (std::size_t i = 0; i < sessions::session_limit; ++i) {
            state.sessions.put("ASIAFILL" + std::to_string(i),
                               json{{"encrypted", "x"}, {"expires", until}});
        }
    });
    EXPECT_EQ(outcome(grant("fn")), "The account has reached its active session quota");
    EXPECT_EQ(stored_sessions(), sessions::session_limit);
    stored.clock->advance(10min);
    EXPECT_EQ(outcome(grant("fn")), "issued");
    EXPECT_EQ(stored_sessions(), 1u);
}

TEST_F(WorkloadSessionTest, RoleReplacedAfterAdmissionIsUntrusted) {
    secrets->hook = [&] {
        iam->roles().delete_role("fn");
        role("fn", trust(workload_identity::lambda_principal));
    };
    EXPECT_EQ(outcome(grant("fn")),
              "Role " + role_prefix + "fn does not trust the workload service");
    EXPECT_EQ(stored_sessions(), 0u);
}

TEST_F(WorkloadSessionTest, RevokeEndsTheSessionAndIgnoresUnknownKeys) {
    const auto issued = sessions().issue(grant("fn"));
    const auto other = sessions().issue(grant("task", WorkloadKind::EcsTask));
    sessions().revoke(issued.access_key_id);
    EXPECT_FALSE(iam->sessions().session(issued.access_key_id));
    EXPECT_FALSE(regions().region(issued.access_key_id));
    EXPECT_TRUE(iam->sessions().session(other.access_key_id));
    EXPECT_NO_THROW(sessions().revoke("ASIANEVERISSUED0000"));
    EXPECT_FALSE(stored.open()->sessions().session(issued.access_key_id));
}

TEST_F(WorkloadSessionTest, RegionOnlyForLiveWorkloadSessions) {
    const auto task = sessions().issue(grant("task", WorkloadKind::EcsTask, 900));
    EXPECT_EQ(regions().region(task.access_key_id), Region("eu-west-1"));

    service_sessions::ServiceSessionRequest plain;
    plain.role = iam->roles().role("fn");
    plain.session_name = "plain";
    plain.duration = 3600;
    const auto without = iam->sessions().store_service_session(plain);
    EXPECT_FALSE(regions().region(without.key));

    plain.workload =
        models::workload::WorkloadBinding{WorkloadKind::Lambda, "arn:aws:lambda::1:function:f"};
    EXPECT_FALSE(regions().region(iam->sessions().store_service_session(plain).key));
    EXPECT_FALSE(regions().region("ASIANOBODY"));

    stored.clock->advance(900s);
    EXPECT_FALSE(regions().region(task.access_key_id));
}

}  // namespace
}  // namespace quoravin::services::iam::workload_sessions
