#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/error_of.hpp"
#include "services/iam/authentication/reports.hpp"
#include "services/iam/directory.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/authentication/reports_component.hpp"

namespace quoravin::services::iam::authentication::reports {
namespace {

using activity::ServiceAccess;
using nlohmann::json;
using test_support::error_of;

constexpr const char* readonly = "arn:aws:iam::aws:policy/ReadOnlyAccess";
constexpr const char* admin = "arn:aws:iam::aws:policy/AdministratorAccess";
constexpr const char* role_arn = "arn:aws:iam::123456789012:role/team/reader";

std::string user_arn(const std::string& name) { return "arn:aws:iam::123456789012:user/" + name; }

std::vector<std::string> actions_of(const std::vector<ServiceAccess>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.arn + " " + record.action);
    return out;
}

std::vector<std::string> job_keys(const directory::Iam& iam) {
    return iam.catalog().read([](const catalog::IamState& state) {
        std::vector<std::string> out;
        for (const auto& [key, value] : state.account_settings) {
            if (key.starts_with(job_prefix)) out.push_back(key);
        }
        return out;
    });
}

// alice and bob, the group devs (alice and a member name without a user), the empty group
// idle, the role team/reader; ReadOnlyAccess held by alice directly and through devs,
// AdministratorAccess by the role only. Records of alice (two, planted out of key order), bob,
// the role, and one unreadable record.
class AccessJobsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stored.files = files;
        iam = stored.open();
        for (const auto* name : {"alice", "bob"}) {
            iam->principals().create_principal("user", name, "/", {}, std::nullopt);
        }
        for (const auto* name : {"devs", "idle"}) {
            iam->principals().create_principal("group", name, "/", {}, std::nullopt);
        }
        iam->principals().change_group_membership("alice", "devs", true);
        iam->principals().attach_principal_policy("user", "alice", readonly, true);
        iam->principals().attach_principal_policy("group", "devs", readonly, true);
        const auto alice = iam->principals().principal("user", "alice").at("id").get<std::string>();
        const auto bob = iam->principals().principal("user", "bob").at("id").get<std::string>();
        iam->catalog().transact([&](catalog::IamState& state) {
            auto devs = *state.groups.find("devs");
            devs.users.push_back("ghost");
            state.groups.put("devs", devs);
            models::iam::Role role;
            role.name = "reader";
            role.id = "AROAREADER";
            role.arn = role_arn;
            role.path = "/team/";
            role.attached = {admin};
            state.roles.put("reader", role);
            const auto plant = [&](const std::string& key, const ServiceAccess& access) {
                state.account_settings.put(key, json(access));
            };
            plant("usage:" + alice + ":sts:GetCallerIdentity",
                  {user_arn("alice"), "sts", "us-east-1", "GetCallerIdentity",
                   "2026-01-02T00:00:00+00:00"});
            plant("usage:" + alice + ":iam:ListUsers",
                  {user_arn("alice"), "iam", "N/A", "ListUsers", "2026-01-03T00:00:00+00:00"});
            plant("usage:" + bob + ":s3:ListBuckets",
                  {user_arn("bob"), "s3", "us-east-1", "ListBuckets", "2026-01-01T00:00:00+00:00"});
            plant("usage:AROAREADER:s3:GetObject",
                  {role_arn, "s3", "eu-west-1", "GetObject", "2026-01-04T00:00:00+00:00"});
            state.account_settings.put("usage:broken", json{{"arn", user_arn("alice")}});
        });
    }

    std::shared_ptr<test_support::FailingLogFiles> files =
        std::make_shared<test_support::FailingLogFiles>();
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam;
};

TEST_F(AccessJobsTest, RecordsOfEachKindOfEntity) {
    const auto alice_iam = user_arn("alice") + " ListUsers";
    const auto alice_sts = user_arn("alice") + " GetCallerIdentity";
    const struct {
        std::string arn;
        std::vector<std::string> records;
    } cases[] = {
        // The records come in key order: alice's iam key sorts before her sts key.
        {user_arn("alice"), {alice_iam, alice_sts}},
        {user_arn("bob"), {user_arn("bob") + " ListBuckets"}},
        {"arn:aws:iam::123456789012:group/devs", {alice_iam, alice_sts}},
        {"arn:aws:iam::123456789012:group/idle", {}},
        {role_arn, {std::string(role_arn) + " GetObject"}},
        // Held directly and through devs: each record once. A role holder does not count.
        {readonly, {alice_iam, alice_sts}},
        {admin, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arn);
        const auto records = iam->catalog().read(
            [&](const catalog::IamState& state) { return access_records(state, c.arn); });
        EXPECT_EQ(actions_of(records), c.records);
    }
}

TEST_F(AccessJobsTest, AJobCompletesWithTheRecordsAndReadsBack) {
    // Without a runner the task runs before the start returns.
    const auto started = iam->reports().generate_service_access(user_arn("alice"), "ACTION_LEVEL");
    EXPECT_EQ(started.status, "IN_PROGRESS");
    EXPECT_EQ(started.id.size(), 36u);
    EXPECT_TRUE(started.started.ends_with("+00:00"));
    const auto job = iam->reports().service_access_job(started.id);
    EXPECT_EQ(job.status, "COMPLETED");
    EXPECT_EQ(job.granularity, "ACTION_LEVEL");
    EXPECT_EQ(job.records.size(), 2u);
    EXPECT_TRUE(job.completed.has_value());
    EXPECT_FALSE(job.error.has_value());
    // Survives a reopening, and the stored form reads back as the job.
    EXPECT_EQ(stored.open()->reports().service_access_job(started.id), job);
    const auto stored_json = to_json(job);
    EXPECT_EQ(read_job(stored_json), job);
    auto absent = stored_json;
    EXPECT_TRUE(absent.at("error").is_null());
    absent.erase("error");
    absent["other"] = 1;
    EXPECT_EQ(read_job(absent), job);
}

TEST_F(AccessJobsTest, BadInputStoresNothing) {
    const struct {
        std::string arn;
        std::string granularity;
        std::string code;
        std::string message;
    } cases[] = {
        {user_arn("alice"), "service_level", "InvalidInput", "Invalid granularity"},
        {user_arn("nobody"), "service_level", "InvalidInput", "Invalid granularity"},
        {user_arn("alice"), "", "InvalidInput", "Invalid granularity"},
        {user_arn("nobody"), "SERVICE_LEVEL", "NoSuchEntity", "Activity principal does not exist"},
        // The name matches a user, the ARN does not.
        {"arn:aws:iam::123456789012:user/other/alice", "SERVICE_LEVEL", "NoSuchEntity",
         "Activity principal does not exist"},
        {"arn:aws:iam::123456789012:policy/none", "SERVICE_LEVEL", "NoSuchEntity",
         "Activity principal does not exist"},
    };
    const auto before = iam->catalog().snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arn + " " + c.granularity);
        const auto error = error_of([&] { iam->reports().generate_service_access(c.arn, c.granularity); });
        EXPECT_EQ((std::pair{error.code, error.message}), (std::pair{c.code, c.message}));
        EXPECT_EQ(error.status, c.code == "InvalidInput" ? 400 : 404);
    }
    EXPECT_EQ(*iam->catalog().snapshot(), *before);

    const auto unknown = error_of([&] { iam->reports().service_access_job("no-such-job"); });
    EXPECT_EQ((std::tuple{unknown.code, unknown.message, int(unknown.status)}),
              (std::tuple{std::string("NoSuchEntity"), std::string("Activity job not found"), 404}));
    const auto id = iam->reports().generate_service_access(user_arn("bob"), "SERVICE_LEVEL").id;
    iam->catalog().transact([&](catalog::IamState& state) {
        auto value = *state.account_settings.find(std::string(job_prefix) + id);
        value.erase("records");
        state.account_settings.put(std::string(job_prefix) + id, value);
    });
    const auto corrupt = error_of([&] { iam->reports().service_access_job(id); });
    EXPECT_EQ((std::tuple{corrupt.code, corrupt.message, int(corrupt.status)}),
              (std::tuple{std::string("InternalFailure"), std::string("Activity job is corrupt"),
                          500}));
}

TEST_F(AccessJobsTest, AnEntityGoneBeforeTheTaskRanFailsTheJob) {
    const auto runner = std::make_shared<test_support::ManualBackground>();
    iam->with_background(runner);
    const auto id = iam->reports().generate_service_access(user_arn("bob"), "SERVICE_LEVEL").id;
    EXPECT_EQ(iam->reports().service_access_job(id).status, "IN_PROGRESS");
    iam->principals().delete_principal("user", "bob");
    runner->run_all();
    const auto job = iam->reports().service_access_job(id);
    EXPECT_EQ(job.status, "FAILED");
    EXPECT_EQ(job.error, "NoSuchEntity");
    EXPECT_TRUE(job.completed.has_value());
    EXPECT_TRUE(job.records.empty());
}

TEST_F(AccessJobsTest, AFailedStoreIsLoggedAndTheJobRunsAgainAtTheNextStart) {
    const auto runner = std::make_shared<test_support::ManualBackground>();
    iam->with_background(runner);
    const auto id = iam->reports().generate_service_access(user_arn("alice"), "SERVICE_LEVEL").id;
    {
        test_support::CapturedLog log;
        files->fail_next(test_support::FailingLogFiles::Fault::sync);
        runner->run_all();
        const auto lines = log.lines();
        const auto wanted = "error Cannot store the IAM access job id=" + id + " code=";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(wanted);
        })) << testing::PrintToString(lines);
    }
    EXPECT_EQ(iam->reports().service_access_job(id).status, "IN_PROGRESS");

    // Beside it: a finished job, an unfinished one that no longer reads, one without a text id.
    iam->catalog().transact([&](catalog::IamState& state) {
        auto done = to_json(iam->reports().service_access_job(id));
        done["id"] = "done";
        done["status"] = "COMPLETED";
        state.account_settings.put(std::string(job_prefix) + "done", done);
        state.account_settings.put(std::string(job_prefix) + "broken",
                                   json{{"id", "broken"}, {"status", "IN_PROGRESS"}});
        state.account_settings.put(std::string(job_prefix) + "numbered",
                                   json{{"id", 7}, {"status", "IN_PROGRESS"}});
    });
    iam->stop();
    iam.reset();
    const auto reopened = stored.open();
    reopened->with_background(runner);
    reopened->reports().resume_activity_jobs();
    EXPECT_EQ(runner->pending(), 2u);  // broken and the cut-short job
    runner->run_all();
    const auto job = reopened->reports().service_access_job(id);
    EXPECT_EQ(job.status, "COMPLETED");
    EXPECT_EQ(job.records.size(), 2u);
    EXPECT_EQ(reopened->reports().service_access_job("done").status, "COMPLETED");
    EXPECT_EQ(error_of([&] { reopened->reports().service_access_job("broken"); }).code, "InternalFailure");
    EXPECT_EQ(job_keys(*reopened).size(), 4u);
}

}  // namespace
}  // namespace quoravin::services::iam::authentication::reports
