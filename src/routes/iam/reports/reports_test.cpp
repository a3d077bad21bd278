#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "routes/iam/reports/reports.hpp"
#include "services/iam/directory.hpp"
#include "test_support/rendered_nodes.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/authentication/reports_component.hpp"

namespace quoravin::routes::iam::reports {
namespace {

using models::request::Pairs;
using services::iam::authentication::activity::ServiceAccess;
using services::iam::authentication::reports::AccessJob;
using test_support::error_of;

using test_support::rendered;

constexpr const char* alice = "arn:aws:iam::123456789012:user/team/alice";
constexpr const char* bob = "arn:aws:iam::123456789012:user/bob";
constexpr const char* reader = "arn:aws:iam::123456789012:role/reader";

class AccessJobRoutesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory->principals().create_principal("user", "alice", "/team/", {}, std::nullopt);
        alice_id = directory->principals().principal("user", "alice").at("id").get<std::string>();
        test_support::plant(*directory, [](services::iam::catalog::IamState& state) {
            models::iam::Role role;
            role.name = "reader";
            role.id = "AROAREADER";
            role.arn = reader;
            role.path = "/";
            state.roles.put("reader", role);
        });
    }

    Nodes call(std::string_view action, Pairs pairs = {}) const {
        auto out = route(*directory, action, QueryParams(std::move(pairs)));
        EXPECT_TRUE(out.has_value()) << action;
        return out.value_or(Nodes{});
    }

    // Stores the job as its task would have left it.
    void plant(const AccessJob& job) {
        test_support::plant(*directory, [&](services::iam::catalog::IamState& state) {
            state.account_settings.put("activity_job:" + job.id,
                                       services::iam::authentication::reports::to_json(job));
        });
    }

    test_support::StoredIam stored;
    std::shared_ptr<Iam> directory = stored.open();
    std::string alice_id;
    // sts: alice twice, bob once at the same time as alice's later record (the later record
    // wins); s3: the role. bob has no user record.
    std::vector<ServiceAccess> records = {
        {alice, "sts", "us-east-1", "GetCallerIdentity", "2026-01-01T00:00:00+00:00"},
        {reader, "s3", "eu-west-1", "GetObject", "2026-01-03T00:00:00+00:00"},
        {alice, "sts", "us-west-2", "GetSessionToken", "2026-01-02T00:00:00+00:00"},
        {bob, "sts", "eu-west-1", "GetCallerIdentity", "2026-01-02T00:00:00+00:00"},
    };
};

TEST_F(AccessJobRoutesTest, ServicesLastAccessedPerGranularity) {
    const std::string s3 =
        "<member><ServiceName>s3</ServiceName><ServiceNamespace>s3</ServiceNamespace>"
        "<LastAuthenticated>2026-01-03T00:00:00+00:00</LastAuthenticated>"
        "<LastAuthenticatedEntity>" + std::string(reader) + "</LastAuthenticatedEntity>"
        "<LastAuthenticatedRegion>eu-west-1</LastAuthenticatedRegion>"
        "<TotalAuthenticatedEntities>1</TotalAuthenticatedEntities>";
    const std::string sts =
        "<member><ServiceName>sts</ServiceName><ServiceNamespace>sts</ServiceNamespace>"
        "<LastAuthenticated>2026-01-02T00:00:00+00:00</LastAuthenticated>"
        "<LastAuthenticatedEntity>" + std::string(bob) + "</LastAuthenticatedEntity>"
        "<LastAuthenticatedRegion>eu-west-1</LastAuthenticatedRegion>"
        "<TotalAuthenticatedEntities>2</TotalAuthenticatedEntities>";
    const std::string status =
        "<JobStatus>COMPLETED</JobStatus><JobCreationDate>2026-01-05T00:00:00+00:00"
        "</JobCreationDate><JobCompletionDate>2026-01-05T00:00:01+00:00</JobCompletionDate>";
    plant({"service", "COMPLETED", "2026-01-05T00:00:00+00:00", "2026-01-05T00:00:01+00:00",
           alice, "SERVICE_LEVEL", records, std::nullopt});
    EXPECT_EQ(rendered(call("GetServiceLastAccessedDetails", {{"JobId", "service"}})),
              status + "<JobType>SERVICE_LEVEL</JobType><ServicesLastAccessed>" + s3 +
                  "</member>" + sts + "</member></ServicesLastAccessed>"
                  "<IsTruncated>false</IsTruncated>");

    plant({"action", "COMPLETED", "2026-01-05T00:00:00+00:00", "2026-01-05T00:00:01+00:00",
           alice, "ACTION_LEVEL", records, std::nullopt});
    const auto first = call("GetServiceLastAccessedDetails", {{"JobId", "action"}, {"MaxItems", "1"}});
    const auto page = rendered(first);
    EXPECT_EQ(page.substr(0, page.find("<IsTruncated>")),
              status + "<JobType>ACTION_LEVEL</JobType><ServicesLastAccessed>" + s3 +
                  "<TrackedActionsLastAccessed><member><ActionName>GetObject</ActionName>"
                  "<LastAccessedEntity>" + reader + "</LastAccessedEntity>"
                  "<LastAccessedTime>2026-01-03T00:00:00+00:00</LastAccessedTime>"
                  "<LastAccessedRegion>eu-west-1</LastAccessedRegion></member>"
                  "</TrackedActionsLastAccessed></member></ServicesLastAccessed>");
    ASSERT_EQ(first.back().name(), "Marker");
    const auto second = rendered(call("GetServiceLastAccessedDetails",
                                      {{"JobId", "action"},
                                       {"MaxItems", "1"},
                                       {"Marker", *first.back().content()}}));
    // sts lists its three records in job order.
    EXPECT_NE(second.find(sts + "<TrackedActionsLastAccessed><member><ActionName>"
                                "GetCallerIdentity</ActionName><LastAccessedEntity>" +
                          alice),
              std::string::npos)
        << second;
    EXPECT_NE(second.find("GetSessionToken"), std::string::npos);
    EXPECT_TRUE(second.ends_with("<IsTruncated>false</IsTruncated>")) << second;
}

TEST_F(AccessJobRoutesTest, EntitiesOfAServiceAndAFailedJob) {
    auto equal_times = records;
    equal_times.push_back(
        {bob, "sts", "ap-south-1", "GetAccessKeyInfo", "2026-01-02T00:00:00+00:00"});
    equal_times.push_back({reader, "sts", "eu-west-1", "AssumeRole", "2026-01-06T00:00:00+00:00"});
    plant({"job", "COMPLETED", "2026-01-05T00:00:00+00:00", "2026-01-05T00:00:01+00:00", alice,
           "SERVICE_LEVEL", equal_times, std::nullopt});
    EXPECT_EQ(
        rendered(call("GetServiceLastAccessedDetailsWithEntities",
                      {{"JobId", "job"}, {"ServiceNamespace", "sts"}})),
        "<JobStatus>COMPLETED</JobStatus><JobCreationDate>2026-01-05T00:00:00+00:00"
        "</JobCreationDate><JobCompletionDate>2026-01-05T00:00:01+00:00</JobCompletionDate>"
        "<EntityDetailsList>"
        "<member><EntityInfo><Arn>" + std::string(reader) + "</Arn><Name>reader</Name><Type>ROLE</Type>"
        "<Id>AROAREADER</Id><Path>/</Path></EntityInfo>"
        "<LastAuthenticated>2026-01-06T00:00:00+00:00</LastAuthenticated></member>"
        "<member><EntityInfo><Arn>" + bob + "</Arn><Name>bob</Name><Type>USER</Type>"
        "<Id></Id><Path>/</Path></EntityInfo>"
        "<LastAuthenticated>2026-01-02T00:00:00+00:00</LastAuthenticated></member>"
        "<member><EntityInfo><Arn>" + alice + "</Arn><Name>alice</Name><Type>USER</Type>"
        "<Id>" + alice_id + "</Id><Path>/team/</Path></EntityInfo>"
        "<LastAuthenticated>2026-01-02T00:00:00+00:00</LastAuthenticated></member>"
        "</EntityDetailsList><IsTruncated>false</IsTruncated>");
    EXPECT_EQ(rendered(call("GetServiceLastAccessedDetailsWithEntities",
                            {{"JobId", "job"}, {"ServiceNamespace", "lambda"}})),
              "<JobStatus>COMPLETED</JobStatus><JobCreationDate>2026-01-05T00:00:00+00:00"
              "</JobCreationDate><JobCompletionDate>2026-01-05T00:00:01+00:00"
              "</JobCompletionDate><EntityDetailsList></EntityDetailsList>"
              "<IsTruncated>false</IsTruncated>");

    plant({"failed", "FAILED", "2026-01-05T00:00:00+00:00", "2026-01-05T00:00:01+00:00", bob,
           "SERVICE_LEVEL", {}, "NoSuchEntity"});
    EXPECT_EQ(rendered(call("GetServiceLastAccessedDetails", {{"JobId", "failed"}})),
              "<JobStatus>FAILED</JobStatus><JobCreationDate>2026-01-05T00:00:00+00:00"
              "</JobCreationDate><JobCompletionDate>2026-01-05T00:00:01+00:00"
              "</JobCompletionDate><Error><Code>NoSuchEntity</Code><Message>Activity job could "
              "not be completed</Message></Error><JobType>SERVICE_LEVEL</JobType>"
              "<ServicesLastAccessed></ServicesLastAccessed><IsTruncated>false</IsTruncated>");
}

TEST_F(AccessJobRoutesTest, StartingAJobAndItsRefusals) {
    // Without a runner the job is complete when the reply is built.
    const auto started = call("GenerateServiceLastAccessedDetails", {{"Arn", alice}});
    ASSERT_EQ(started.size(), 1u);
    const auto id = started[0].content().value_or("");
    EXPECT_EQ(directory->reports().service_access_job(id).granularity, "SERVICE_LEVEL");
    EXPECT_EQ(directory->reports().service_access_job(id).status, "COMPLETED");

    const struct {
        const char* action;
        Pairs pairs;
        const char* code;
        const char* message;
    } refusals[] = {
        {"GenerateServiceLastAccessedDetails",
         {{"Granularity", "ACTION_LEVEL"}},
         "MissingParameter",
         "The request must contain the parameter Arn"},
        {"GenerateServiceLastAccessedDetails",
         {{"Arn", bob}, {"Granularity", "service_level"}},
         "InvalidInput",
         "Invalid granularity"},
        {"GenerateServiceLastAccessedDetails",
         {{"Arn", bob}},
         "NoSuchEntity",
         "Activity principal does not exist"},
        {"GetServiceLastAccessedDetails", {}, "MissingParameter",
         "The request must contain the parameter JobId"},
        {"GetServiceLastAccessedDetailsWithEntities",
         {{"JobId", "nope"}, {"ServiceNamespace", "sts"}},
         "NoSuchEntity",
         "Activity job not found"},
        {"GetServiceLastAccessedDetailsWithEntities",
         {{"JobId", id}},
         "MissingParameter",
         "The request must contain the parameter ServiceNamespace"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.message);
        const auto error = error_of([&] { call(r.action, r.pairs); });
        EXPECT_EQ(error.code, r.code);
        EXPECT_EQ(error.message, r.message);
    }
}

}  // namespace
}  // namespace quoravin::routes::iam::reports
