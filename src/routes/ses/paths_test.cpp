/*
 * Checks the v2 routing and the permission targets without an endpoint or a service. One test
 * sends whole requests through v2_input and compares the outcome as one line of text, another
 * walks the rule table through paths::route, and the last gives decoded inputs straight to
 * actions::targets. Two of them are driven by case tables, so a new case there is a new row.
 */
#include "routes/ses/paths.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "routes/ses/actions.hpp"
#include "routes/ses/v2_input.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::ses {
namespace {

using nlohmann::json;

// The query is a list of pairs, so a case can repeat a parameter name.
AwsRequest v2_call(std::string method, std::string path, models::request::Pairs query = {},
                   std::string body = {}) {
    AwsRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.query = std::move(query);
    request.body = std::move(body);
    return request;
}

// The operation and input, or the error's code and message.
std::string routed(const AwsRequest& request) {
    return test_support::outcome_line([&] {
        auto out = v2_input(request);
        // dump writes object keys in sorted order, which is why "_V2" comes last in the expected
        // texts: "_" sorts after the capital letters.
        return out.operation + " " + out.input.dump();
    });
}

TEST(SesV2Routes, NameTheOperationAndItsInput) {
    struct Case {
        AwsRequest request;
        std::string expected;
    };
    // An identity path ending in "/" reads one identity with an empty name, and a name in the path
    // replaces the one in the body. Repeated "TagKeys" form a list for UntagResource, while for
    // ListEmailIdentities the last value stays. "+20" is read as 20, and 18446744073709551616 is
    // 2^64, one more than 64 bits hold. "/v2/email" lacks the prefix's final slash, so segments
    // refuses it; a wrong method or capital letter finds no rule and gets another error. The 200
    // nested arrays are balanced, yet refused as invalid JSON, not as a non-object.
    const Case cases[] = {
        {v2_call("GET", "/v2/email/identities/"),
         R"(GetEmailIdentity {"EmailIdentity":"","_V2":true})"},
        {v2_call("GET", "/v2/email/identities/a%40x.test"),
         R"(GetEmailIdentity {"EmailIdentity":"a@x.test","_V2":true})"},
        {v2_call("DELETE", "/v2/email/identities/a%2Fb/policies/p"),
         R"(DeleteEmailIdentityPolicy {"EmailIdentity":"a/b","PolicyName":"p","_V2":true})"},
        {v2_call("PUT", "/v2/email/identities/b.test/dkim", {}, R"({"EmailIdentity":"c.test"})"),
         R"(PutEmailIdentityDkimAttributes {"EmailIdentity":"b.test","_V2":true})"},
        {v2_call("DELETE", "/v2/email/tags",
                 {{"ResourceArn", "x"}, {"TagKeys", "a"}, {"TagKeys", "b"}}),
         R"(UntagResource {"ResourceArn":"x","TagKeys":["a","b"],"_V2":true})"},
        {v2_call("GET", "/v2/email/identities",
                 {{"TagKeys", "a"}, {"TagKeys", "b"}, {"PageSize", "+20"}}),
         R"(ListEmailIdentities {"PageSize":20,"TagKeys":"b","_V2":true})"},
        {v2_call("GET", "/v2/email/identities", {{"PageSize", "-1"}}),
         "BadRequestException: Invalid page size"},
        {v2_call("GET", "/v2/email/identities", {{"MaxResults", ""}}),
         "BadRequestException: Invalid page size"},
        {v2_call("GET", "/v2/email/identities", {{"PageSize", "18446744073709551616"}}),
         "BadRequestException: Invalid page size"},
        {v2_call("GET", "/v2/email"), "InvalidAction: The action path is not supported by ses"},
        {v2_call("PATCH", "/v2/email/account"),
         "UnsupportedOperation: SES REST operation is not implemented"},
        {v2_call("GET", "/v2/email/Identities"),
         "UnsupportedOperation: SES REST operation is not implemented"},
        {v2_call("GET", "/v2/email/identities/%FF"), "BadRequestException: Invalid path encoding"},
        {v2_call("POST", "/v2/email/templates", {}, "{"), "BadRequestException: Invalid JSON"},
        {v2_call("POST", "/v2/email/templates", {}, "[1]"),
         "BadRequestException: JSON body must be an object"},
        {v2_call("POST", "/v2/email/templates", {}, std::string(200, '[') + std::string(200, ']')),
         "BadRequestException: Invalid JSON"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(routed(c.request), c.expected) << c.request.method << " " << c.request.path;
    }
}

// Also catches a rule hidden by an earlier one: route would return the earlier operation and the
// comparison would fail.
TEST(SesV2Routes, EveryRuleReachesItsOperation) {
    for (const auto& rule : paths::rules) {
        std::string path(paths::prefix);
        std::vector<std::string> segments;
        for (std::string_view rest = rule.pattern; !rest.empty();) {
            auto slash = rest.find('/');
            auto segment = rest.substr(0, slash);
            // Any text fills a parameter, so "templates/{TemplateName}/render" becomes
            // "templates", "n", "render".
            segments.emplace_back(segment.starts_with('{') ? "n" : segment);
            rest = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
        }
        auto found = paths::route(rule.method, segments);
        // Ends the test on no match, because found is dereferenced next.
        ASSERT_TRUE(found) << rule.pattern;
        EXPECT_EQ(found->operation, rule.operation);
    }
}

TEST(SesPermissions, TargetTheResourceTheInputNames) {
    const std::string arn = "arn:aws:ses:eu-west-1:000000000000:";
    struct Case {
        std::string operation;
        json input;
        std::string resource;
    };
    // New configuration sets and templates carry their name one level down, other calls at the
    // top. The plural "Identities" is not a member the lookup reads, so that call is decided on
    // "*".
    const Case cases[] = {
        {"GetEmailIdentity", {{"EmailIdentity", "b.test"}}, arn + "identity/b.test"},
        {"VerifyEmailIdentity", {{"EmailAddress", "a@x.test"}}, arn + "identity/a@x.test"},
        {"VerifyDomainIdentity", {{"Domain", "b.test"}}, arn + "identity/b.test"},
        {"SetIdentityDkimEnabled", {{"Identity", "b.test"}}, arn + "identity/b.test"},
        {"GetSuppressedDestination", {{"EmailAddress", "a@x.test"}}, "*"},
        {"CreateConfigurationSet",
         {{"ConfigurationSet", {{"Name", "c1"}}}},
         arn + "configuration-set/c1"},
        {"GetConfigurationSet", {{"ConfigurationSetName", "c1"}}, arn + "configuration-set/c1"},
        {"CreateTemplate", {{"Template", {{"TemplateName", "t1"}}}}, arn + "template/t1"},
        {"TestRenderTemplate", {{"TemplateName", "t1"}}, arn + "template/t1"},
        {"ListIdentities", json::object(), "*"},
        {"GetIdentityVerificationAttributes", {{"Identities", {"a.test"}}}, "*"},
    };
    for (const auto& c : cases) {
        auto targets = actions::targets(c.operation, "eu-west-1", "000000000000", c.input);
        // Exactly one target makes index 0 valid and shows that none of these operations adds a
        // pass-role target.
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_EQ(targets[0].action, "ses:" + c.operation);
        EXPECT_EQ(targets[0].resource, c.resource) << c.operation;
    }
}

}  // namespace
}  // namespace quoravin::routes::ses
