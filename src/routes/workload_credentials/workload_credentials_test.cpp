/*
 * Exercises the route without a server: reply is called directly on a token table, and handler is
 * given hand-built requests. The fake sessions and the table share one manual clock, so a test
 * reaches the renewal by advancing time instead of sleeping.
 */
#include "routes/workload_credentials/workload_credentials.hpp"

#include <gtest/gtest.h>

#include "services/ecs/credentials/credentials.hpp"
#include "test_support/workload_sessions.hpp"

namespace quoravin::routes::workload_credentials {
namespace {

namespace clock = services::clock;
namespace ids = services::ids;
namespace workload_identity = services::workload_identity;
using models::workload::WorkloadCredentialError;
using services::ecs::credentials::route_prefix;
using services::ecs::credentials::TaskCredentials;
using std::chrono::seconds;

const std::string kRole = "arn:aws:iam::000000000000:role/task";
const std::string kTaskA = "arn:aws:ecs:eu-west-1:000000000000:task/demo/aaaa";

// A token table over fake workload sessions and a manual clock.
struct Table {
    void advance(seconds by) { clock->set(clock->now() + by); }

    // Declared first because members are initialised in this order, and both the fake and the
    // table copy this pointer.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(seconds(1'700'000'000)));
    std::shared_ptr<test_support::FakeWorkloadSessions> fake =
        std::make_shared<test_support::FakeWorkloadSessions>(clock);
    TaskCredentials table{workload_identity::WorkloadCredentialSource{"http://127.0.0.1:4566", fake},
                          std::make_shared<ids::SequentialIds>(), clock};
};

TEST(WorkloadCredentialsRoute, AnswersTheCredentialsDocumentOrNothing) {
    Table t;
    const auto token = t.table.issue(kTaskA, kRole);
    auto served = reply(t.table, token);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(
        served.headers,
        (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/json"}}));
    // The clock starts at 1'700'000'000, which is 22:13:20Z, so the expected expiry is 3600 s
    // later. The comparison is on the exact text, key order included.
    EXPECT_EQ(served.body.view(),
              R"({"AccessKeyId":"ASIA1","Expiration":"2023-11-14T23:13:20Z","RoleArn":")" + kRole +
                  R"(","SecretAccessKey":"secret1","Token":"token1"})");

    // "abcdef" is well formed but was never issued; the others fail the form check. The last shows
    // that a slash after a valid token is not trimmed.
    const struct {
        std::string token;
        std::uint16_t status;
        std::string body;
    } cases[] = {
        {"abcdef", 404, ""}, {"ab-cd", 404, ""},     {"x/y", 404, ""},
        {"", 404, ""},       {token + "/", 404, ""},
    };
    for (const auto& c : cases) {
        auto out = reply(t.table, c.token);
        EXPECT_EQ(out.status, c.status) << c.token;
        EXPECT_EQ(out.body.view(), c.body) << c.token;
    }

    // 3000 of the 3600 s have passed, so the credentials still have 600 s left, yet fetch already
    // renews. The failure is set only now, after the first issue succeeded, and surfaces as the
    // 500.
    t.advance(seconds(3000));
    t.fake->issue_failure = WorkloadCredentialError::missing_role(kRole);
    auto refused = reply(t.table, token);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body.view(),
              R"({"code":"AssumeRoleError","message":"Role )" + kRole + R"( does not exist"})");
}

TEST(WorkloadCredentialsRoute, ServesGetOnly) {
    Table t;
    // The handler takes shared ownership, which the table held by value in the fixture can't give,
    // so this test builds its own and issues the token from it.
    auto shared = std::make_shared<TaskCredentials>(
        workload_identity::WorkloadCredentialSource{"http://127.0.0.1:4566", t.fake},
        std::make_shared<ids::SequentialIds>(), t.clock);
    const auto token = shared->issue(kTaskA, kRole);
    auto serve = handler(shared);
    const struct {
        const char* method;
        std::uint16_t status;
    } cases[] = {{"GET", 200}, {"POST", 405}, {"PUT", 405}, {"HEAD", 405}};
    for (const auto& c : cases) {
        server::HttpRequest request;
        request.method = c.method;
        // The token is valid in every case, so only the method decides the status. The query must
        // not reach the token: with "?x=1" attached it would fail the form check and GET would
        // answer 404.
        request.target = std::string(route_prefix) + token + "?x=1";
        EXPECT_EQ(serve(request).status, c.status) << c.method;
    }
}

}  // namespace
}  // namespace quoravin::routes::workload_credentials
