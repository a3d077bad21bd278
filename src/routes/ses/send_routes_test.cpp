/*
 * Runs a real SES service on a memory snapshot store, a change log in a temporary directory and a
 * manual clock, so that identities and times are the same on each run. The first test hands v2 and
 * v1 send requests to the permission rows and compares the resources they name. The second reads
 * the same statistics through the endpoint's query interface and straight from the service, to
 * show that just the former rewrites the time. Both build the service with verified_ses and stop
 * it before the directory goes out of scope.
 */
#include <gtest/gtest.h>

#include "clients/catalog/change_log.hpp"
#include "models/base64.hpp"
#include "routes/ses/actions.hpp"
#include "routes/ses/ses_endpoint.hpp"
#include "services/ses/decoded_test.hpp"
#include "services/ses/ses.hpp"
#include "test_support/form_calls.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::routes::ses::actions {
namespace {

using nlohmann::json;

// A started service in `directory` with example.test and Own@example.test verified.
std::shared_ptr<services::ses::Ses> verified_ses(const test_support::TempDirectory& directory) {
    // The clock stands at 1'700'000'000 seconds, which is 2023-11-14T22:13:20Z, the time the
    // statistics test expects.
    auto clock = std::make_shared<services::clock::ManualClock>(
        services::clock::WallTime{std::chrono::seconds(1'700'000'000)});
    auto ses = std::make_shared<services::ses::Ses>(
        "123456789012", std::make_shared<services::ids::SequentialIds>(), clock,
        "123456789012/ses");
    ses->with_verification(true);
    ses->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
               std::make_shared<clients::catalog::ChangeLog>(
                   directory.path(), "ses", "123456789012/ses", nullptr,
                   clients::catalog::ChangeLog::Options{}));
    services::ses::decoded::execute(*ses, "us-east-1", "VerifyDomainIdentity",
                                    {{"Domain", "example.test"}});
    services::ses::decoded::execute(*ses, "us-east-1", "VerifyEmailIdentity",
                                    {{"EmailAddress", "Own@example.test"}});
    return ses;
}

TEST(SesSendRows, SendsAreCheckedOnTheIdentityThatAuthorizesTheSender) {
    test_support::TempDirectory directory;
    const auto ses = verified_ses(directory);
    // The rows take the service because the resource depends on which identities are verified in
    // it, so they must be made from the instance set up above.
    const auto row = rows(ses);
    const auto v2 = [](json body) {
        AwsRequest request;
        request.region = models::region::Region("us-east-1");
        request.method = "POST";
        request.path = "/v2/email/outbound-emails";
        request.body = body.dump();
        return request;
    };
    // Builds a form body with Action as its first pair. Only the three base64 characters that form
    // encoding would misread are escaped; an unescaped plus, for instance, would be decoded as a
    // space and spoil the raw message. Other characters, the at sign included, go as they are, so
    // a new case whose value holds an ampersand or a percent sign needs more escaping here.
    const auto v1 = [](std::vector<std::pair<std::string, std::string>> pairs) {
        pairs.insert(pairs.begin(), {"Action", "SendRawEmail"});
        std::string body;
        for (const auto& [name, value] : pairs) {
            std::string escaped;
            for (const char c : value) {
                escaped += c == '+'   ? "%2B"
                           : c == '/' ? "%2F"
                           : c == '=' ? "%3D"
                                      : std::string(1, c);
            }
            body += (body.empty() ? "" : "&") + name + "=" + escaped;
        }
        auto request = test_support::form_call(std::move(body));
        request.region = models::region::Region("us-east-1");
        return request;
    };
    const std::string arn = "arn:aws:ses:us-east-1:123456789012:identity/";
    const auto raw = models::base64::encode("From: own@EXAMPLE.test\r\n\r\nx");
    // The quoted comma in the display name must not split the From header into two addresses, and
    // the empty Return-Path must add no resource.
    const auto authors = models::base64::encode(
        "From: \"Boss, The\" <boss@corp.test>\r\nSender: b@example.test\r\n"
        "Return-Path: <>\r\n\r\nx");
    using Resources = std::vector<std::string>;
    const std::vector<std::tuple<std::string, AwsRequest, Resources>> cases = {
        {"exact address, any case",
         v2({{"FromEmailAddress", "OWN@example.test"}}),
         {arn + "Own@example.test"}},
        {"domain", v2({{"FromEmailAddress", "Someone <b@example.test>"}}), {arn + "example.test"}},
        {"nothing verified", v2({{"FromEmailAddress", "c@other.test"}}), {arn + "other.test"}},
        {"raw From header", v1({{"RawMessage.Data", raw}}), {arn + "Own@example.test"}},
        {"every author of a raw message, each identity once",
         v1({{"Source", "own@example.test"}, {"RawMessage.Data", authors}}),
         {arn + "Own@example.test", arn + "corp.test", arn + "example.test"}},
        {"the configuration set",
         v2({{"FromEmailAddress", "b@example.test"}, {"ConfigurationSetName", "tracked"}}),
         {arn + "example.test", "arn:aws:ses:us-east-1:123456789012:configuration-set/tracked"}},
    };
    for (const auto& [name, request, resources] : cases) {
        const auto targets = row(request, "123456789012");
        // Stops the test here, because the loop below dereferences the targets.
        ASSERT_TRUE(targets.has_value()) << name;
        Resources got;
        for (const auto& target : *targets) got.push_back(target.resource);
        EXPECT_EQ(got, resources) << name;
    }
    // The cases above compare resources alone; this checks the action that goes with them.
    EXPECT_EQ((*row(v2({{"FromEmailAddress", "a@example.test"}}), "123456789012"))[0].action,
              "ses:SendEmail");
    ses->stop();
}

TEST(SesSendRows, QueryStatisticsWriteTheirTimeAsIso8601AndJsonKeepsTheNumber) {
    test_support::TempDirectory directory;
    const auto ses = verified_ses(directory);
    SesEndpoint endpoint(ses);
    auto query = test_support::form_call("Action=GetSendStatistics");
    query.region = models::region::Region("us-east-1");
    const auto reply = endpoint.respond(query);
    // No mail has been sent, yet a data point is expected, stamped with the manual clock's time.
    EXPECT_NE(reply.body.view().find("<Timestamp>2023-11-14T22:13:20Z</Timestamp>"),
              std::string::npos)
        << reply.body.view();
    const auto point = services::ses::decoded::execute(*ses, "us-east-1", "GetSendStatistics",
                                                       json::object())["SendDataPoints"][0];
    EXPECT_EQ(point["Timestamp"], 1'700'000'000.0);
    ses->stop();
}

}  // namespace
}  // namespace quoravin::routes::ses::actions
