#include "routes/sts/sts.hpp"

#include <gtest/gtest.h>

#include "services/iam/directory.hpp"
#include "services/observability/observability.hpp"
#include "test_support/form_calls.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::routes::sts {
namespace {

// The refusals that need no signature: the version is checked before anything else, and an
// unsigned request is refused whatever its action.
TEST(StsEndpoint, RefusesAnOtherVersionFirstAndThenAnyUnverifiedCaller) {
    test_support::StoredIam stored;
    const auto iam = stored.open();
    const StsEndpoint endpoint(iam, iam);
    const struct {
        const char* name;
        models::request::Pairs query;
        std::string body;
        int status;
        std::string code;
        std::string message;
    } cases[] = {
        {"version in the body",
         {},
         "Action=GetCallerIdentity&Version=2011-06-16",
         400,
         "InvalidParameterValue",
         "Unsupported STS API version"},
        {"query version shadows the body",
         {{"Version", "2011-06-16"}},
         "Version=2011-06-15",
         400,
         "InvalidParameterValue",
         "Unsupported STS API version"},
        {"no action", {}, "", 403, "AccessDenied", "A verified caller is required"},
        {"unknown action",
         {{"Action", "getcalleridentity"}, {"Version", "2011-06-15"}},
         "Version=2011-06-16",
         403,
         "AccessDenied",
         "A verified caller is required"},
    };
    for (const auto& c : cases) {
        const auto response = endpoint.respond(test_support::form_call(c.body, c.query));
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body.str(),
                  R"(<?xml version="1.0" encoding="UTF-8"?><ErrorResponse )"
                  R"(xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><Error><Type>Sender</Type>)"
                  "<Code>" +
                      c.code + "</Code><Message>" + c.message +
                      "</Message></Error><RequestId>req-1</RequestId></ErrorResponse>")
            << c.name;
    }

    // A body in another content type is refused before anything else: it is never read.
    for (const char* type : {"application/json", "text/plain"}) {
        const auto response = endpoint.respond(
            test_support::form_call("Action=GetCallerIdentity&Version=2011-06-16", {}, type));
        EXPECT_EQ(response.status, 400) << type;
        EXPECT_NE(response.body.str().find("<Code>UnsupportedMediaType</Code><Message>The request "
                                           "body must be application/x-www-form-urlencoded"),
                  std::string::npos)
            << type;
    }
}

// Only an issued session and an access refusal leave an AssumeRole decision behind.
// The caller that the gateway verified and states in its internal headers is the caller: the
// signature is not checked a second time. Without them the call is verified here, and an
// unsigned one is refused.
TEST(StsEndpoint, AnswersTheCallerTheGatewayVerified) {
    test_support::StoredIam stored;
    const auto iam = stored.open();
    const StsEndpoint endpoint(iam, iam);
    const std::string root = std::string("arn:aws:iam::") + test_support::StoredIam::account + ":root";
    const struct {
        const char* name;
        const char* arn;
        const char* key;
        int status;
        std::string expected;
    } cases[] = {
        {"stated", root.c_str(), "AKIAEXAMPLEROOT00001", 200, "<Arn>" + root + "</Arn>"},
        {"arn without key", root.c_str(), nullptr, 403, "A verified caller is required"},
        {"nothing stated", nullptr, nullptr, 403, "A verified caller is required"},
    };
    for (const auto& c : cases) {
        auto request = test_support::form_call("Action=GetCallerIdentity&Version=2011-06-15");
        if (c.arn) request.headers["x-quoravin-verified-arn"] = c.arn;
        if (c.key) request.headers["x-quoravin-verified-access-key"] = c.key;
        const auto response = endpoint.respond(request);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_NE(response.body.str().find(c.expected), std::string::npos)
            << c.name << ": " << response.body.str();
    }
}

TEST(StsEndpoint, NotesTheAssumeRoleDecisionOfAnIssueOrAnAccessRefusal) {
    using models::authorization::TargetDecision;
    using models::authorization::Verdict;
    const std::string arn = "arn:aws:iam::123456789012:role/app";
    const AwsError access("AccessDenied", "The role trust policy does not allow this caller", 403);
    const AwsError invalid("ValidationError", "Invalid role session duration", 400);
    auto list = std::make_shared<services::observability::DecisionList>();
    {
        services::observability::DecisionScope scope(list);
        note_assume_role(arn, nullptr);
        note_assume_role(arn, &access);
        note_assume_role(arn, &invalid);
    }
    EXPECT_EQ(list->take(), (std::vector<TargetDecision>{
                                {"sts:AssumeRole", arn, Verdict::Allowed},
                                {"sts:AssumeRole", arn, Verdict::ExplicitDeny}}));
}

}  // namespace
}  // namespace quoravin::routes::sts
