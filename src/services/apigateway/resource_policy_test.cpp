/*
 * Takes policies from record text to final decision and checks which records validate accepts. The
 * helper `decided` wraps statements into a record, passes it through of() and anonymous_refusal,
 * and flattens the result to one line, so a table entry needs only statements, a path below the
 * API and the expected text. No state is shared beyond two constants.
 */
#include "services/apigateway/resource_policy.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::apigateway::resource_policy {
namespace {

using nlohmann::json;

const ApiScope scope{"eu-west-1", "123456789012", "a1b2c3"};
// Spelled out by hand instead of built with invoke_arn, so the expansion is checked against an
// independent text. It must agree with `scope` in region, account and API.
const std::string stages = "arn:aws:execute-api:eu-west-1:123456789012:a1b2c3/";

// The member name is a parameter so that the same helper can write "NotResource" in place of
// "Resource".
json statement(std::string effect, json principal, json resource,
               std::string_view member = "Resource") {
    json out = {{"Effect", std::move(effect)},
                {"Principal", std::move(principal)},
                {"Action", "execute-api:Invoke"}};
    out[std::string(member)] = std::move(resource);
    return out;
}

// The refusal's status and message, or "allowed".
std::string decided(const json& statements, std::string_view stage_path) {
    // The record holds its policy as a text, not as nested JSON, hence the inner dump(); of()
    // returns nothing for an object there.
    const json record = {
        {"policy", json{{"Version", "2012-10-17"}, {"Statement", statements}}.dump()}};
    const auto policy = of(record, scope);
    if (!policy) return "no policy";
    const auto refusal = anonymous_refusal(*policy, stages + std::string(stage_path));
    if (!refusal) return "allowed";
    // Checked inside the helper, so that each refused entry of the table covers the header as
    // well.
    EXPECT_EQ(refusal->header("x-amzn-ErrorType"), "AccessDeniedException");
    return std::to_string(refusal->status) + " " +
           json::parse(refusal->body.view()).at("Message").get<std::string>();
}

TEST(ApiGatewayResourcePolicy, ShorthandNamesTheApiStages) {
    // Builds the full expected line, status included; the flag tells a matching Deny from the mere
    // lack of an Allow.
    const auto denied = [](std::string_view path, bool explicitly) {
        return "403 User: anonymous is not authorized to perform: execute-api:Invoke on "
               "resource: " +
               stages + std::string(path) + (explicitly ? " with an explicit deny" : "");
    };
    const json open = statement("Allow", "*", "execute-api:/*");
    // The two "NotResource" entries work as a pair. The Deny covers everything outside "beta", so
    // "prod/GET/" is refused explicitly while "beta/GET/" keeps the Allow. Were the shorthand left
    // unexpanded there, it would match no ARN and the Deny would hit "beta" too.
    const struct {
        std::string name;
        json statements;
        std::string path;
        std::string expected;
    } cases[] = {
        {"shorthand allows", json::array({open}), "beta/GET/pets", "allowed"},
        {"full ARN allows", json::array({statement("Allow", "*", stages + "beta/*")}),
         "beta/GET/pets", "allowed"},
        {"another API's ARN", json::array({statement("Allow", "*", "arn:aws:execute-api:*:*:x/*")}),
         "beta/GET/pets", denied("beta/GET/pets", false)},
        {"deny in a list beats the allow",
         json::array({open, statement("Deny", "*", json::array({"execute-api:/beta/GET/pets"}))}),
         "beta/GET/pets", denied("beta/GET/pets", true)},
        {"NotResource expanded too",
         json::array({open, statement("Deny", "*", "execute-api:/beta/*", "NotResource")}),
         "prod/GET/", denied("prod/GET/", true)},
        {"NotResource leaves its own stage",
         json::array({open, statement("Deny", "*", "execute-api:/beta/*", "NotResource")}),
         "beta/GET/", "allowed"},
        {"only a named principal",
         json::array(
             {statement("Allow", {{"AWS", "arn:aws:iam::123456789012:root"}}, "execute-api:/*")}),
         "beta/GET/", denied("beta/GET/", false)},
    };
    for (const auto& c : cases) EXPECT_EQ(decided(c.statements, c.path), c.expected) << c.name;
    // A record without a "policy" member gives no policy at all, which is different from a policy
    // that denies.
    EXPECT_FALSE(of(json{{"name", "x"}}, scope));
}

TEST(ApiGatewayResourcePolicy, OnlyPolicyDocumentsAreKept) {
    // Catches only AwsError, so an exception of another type escapes and fails the test.
    const auto outcome = [](const json& record) {
        try {
            validate(record);
            return std::string("ok");
        } catch (const AwsError& error) {
            return error.code + ": " + error.message;
        }
    };
    const std::string invalid = "BadRequestException: Invalid policy document";
    EXPECT_EQ(outcome({{"name", "x"}}), "ok");
    EXPECT_EQ(outcome({{"policy", nullptr}}), "ok");
    EXPECT_EQ(outcome({{"policy", R"({"Statement":[{"Effect":"Allow","Principal":"*",)"
                                  R"("Action":"execute-api:Invoke","Resource":"*"}]})"}}),
              "ok");
    EXPECT_EQ(outcome({{"policy", "{not json"}}), invalid);
    // Well-formed JSON is not enough: a document with an empty statement list is refused as well.
    EXPECT_EQ(outcome({{"policy", R"({"Statement":[]})"}}), invalid);
    // An object is refused for its type, before its content is looked at, because the policy must
    // be a text.
    EXPECT_EQ(outcome({{"policy", json::object()}}), invalid);
}

}  // namespace
}  // namespace quoravin::services::apigateway::resource_policy
