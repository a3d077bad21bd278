#include "services/s3/access_control/policy.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/refusal.hpp"

namespace quoravin::services::s3::policy {
namespace {

const std::string ok = "ok";
const std::string bad = "MalformedPolicy: Invalid or unsupported bucket policy";

std::string validation(const std::string& document) {
    return test_support::outcome_line([&] { validate(document, "b"); }, {.passed = ok});
}

// A one-statement document; `members` follow Effect.
std::string one(const std::string& members, const std::string& effect = "Allow") {
    return R"({"Version":"2012-10-17","Statement":[{"Effect":")" + effect + "\"," + members +
           "}]}";
}

const std::string anyone_gets = R"("Principal":"*","Action":"s3:GetObject",)";

TEST(BucketPolicyValidate, AcceptsStatementsWithinTheBucketAndRefusesTheRest) {
    const struct {
        std::string label;
        std::string document;
        std::string outcome;
    } cases[] = {
        {"objects of the bucket", one(anyone_gets + R"("Resource":"arn:aws:s3:::b/*")"), ok},
        {"the bucket itself in a list",
         one(anyone_gets + R"("Resource":["arn:aws:s3:::b","arn:aws:s3:::b/x"])"), ok},
        {"Statement as a single object",
         R"({"Statement":{"Effect":"Deny","Principal":{"AWS":"*"},"NotAction":"s3:Get*",)"
         R"("Resource":"arn:aws:s3:::b/*"}})",
         ok},
        {"a condition", one(anyone_gets + R"("Resource":"arn:aws:s3:::b/*",)"
                            R"("Condition":{"Bool":{"aws:SecureTransport":"false"}})", "Deny"),
         ok},
        {"an empty Statement", R"({"Statement":[]})", bad},
        {"no Statement", R"({"Version":"2012-10-17"})", bad},
        {"a Statement string", R"({"Statement":"x"})", bad},
        {"not JSON", "{", bad},
        {"a JSON list", "[]", bad},
        {"not UTF-8", one(anyone_gets + "\"Resource\":\"arn:aws:s3:::b/\xff\""), bad},
        {"NotResource beside Resource",
         one(anyone_gets + R"("Resource":"arn:aws:s3:::b/*","NotResource":"arn:aws:s3:::b/x")"),
         bad},
        {"NotResource alone", one(anyone_gets + R"("NotResource":"arn:aws:s3:::b/x")"), bad},
        {"the bucket ARN then a star", one(anyone_gets + R"("Resource":"arn:aws:s3:::b*")"), bad},
        {"another bucket's objects", one(anyone_gets + R"("Resource":"arn:aws:s3:::bb/*")"), bad},
        {"one resource outside",
         one(anyone_gets + R"("Resource":["arn:aws:s3:::b/*","arn:aws:s3:::c/*"])"), bad},
        {"a star resource", one(anyone_gets + R"("Resource":"*")"), bad},
        {"no principal", one(R"("Action":"s3:GetObject","Resource":"arn:aws:s3:::b/*")"), bad},
        {"no action", one(R"("Principal":"*","Resource":"arn:aws:s3:::b/*")"), bad},
        {"an empty action list",
         one(R"("Principal":"*","Action":[],"Resource":"arn:aws:s3:::b/*")"), bad},
        {"no resource", one(R"("Principal":"*","Action":"s3:GetObject")"), bad},
        {"an unknown effect", one(anyone_gets + R"("Resource":"arn:aws:s3:::b/*")", "Maybe"), bad},
        {"a statement that is not an object", R"({"Statement":[1]})", bad},
        {"nested past the bound",
         std::string(200, '[') + std::string(200, ']'), bad},
    };
    for (const auto& c : cases) EXPECT_EQ(validation(c.document), c.outcome) << c.label;
}

TEST(BucketPolicyValidate, PrefixesAreTriedInOrder) {
    const std::vector<std::string> prefixes = {
        "arn:aws:s3:::b", "arn:aws:s3express:us-east-1:000000000000:bucket/b"};
    const auto outcome = [&](const std::string& resource) {
        return test_support::outcome_line(
            [&] {
                validate_with_prefixes(one(anyone_gets + "\"Resource\":\"" + resource + "\""),
                                       prefixes);
            },
            {.passed = ok});
    };
    EXPECT_EQ(outcome("arn:aws:s3express:us-east-1:000000000000:bucket/b/*"), ok);
    EXPECT_EQ(outcome("arn:aws:s3:::b/k"), ok);
    EXPECT_EQ(outcome("arn:aws:s3express:us-east-1:000000000000:bucket/c"), bad);
}

TEST(BucketPolicyIsPublic, AnyonesAllowUnlessNarrowedToOneSourceOrPrincipal) {
    const std::string objects = R"("Resource":"arn:aws:s3:::b/*")";
    const auto with = [&](const std::string& condition) {
        return one(anyone_gets + objects + R"(,"Condition":)" + condition);
    };
    const struct {
        std::string label;
        std::string document;
        bool is_public;
    } cases[] = {
        {"Allow to anyone", one(anyone_gets + objects), true},
        {"Allow to AWS star in a list",
         one(R"("Principal":{"AWS":["arn:aws:iam::111122223333:root","*"]},)"
             R"("Action":"s3:GetObject",)" + objects),
         true},
        {"a 12-digit source account", with(R"({"StringEquals":{"aws:SourceAccount":"111122223333"}})"),
         false},
        {"a 5-digit source account", with(R"({"StringEquals":{"aws:SourceAccount":"11112"}})"), true},
        {"StringLike does not narrow",
         with(R"({"StringLike":{"aws:SourceAccount":"111122223333"}})"), true},
        {"a source ARN with a wildcard",
         with(R"({"ArnLike":{"aws:SourceArn":"arn:aws:sns:*:111122223333:t"}})"), true},
        {"an exact source ARN",
         with(R"({"ArnLike":{"aws:SourceArn":"arn:aws:sns:us-east-1:111122223333:t"}})"), false},
        {"principal accounts, one not an id",
         with(R"({"StringEquals":{"aws:PrincipalAccount":["111122223333","x"]}})"), true},
        {"an exact principal ARN in a list",
         with(R"({"ArnEquals":{"aws:PrincipalArn":["arn:aws:iam::111122223333:role/r"]}})"),
         false},
        {"another key", with(R"({"StringEquals":{"aws:UserAgent":"x"}})"), true},
        {"Deny to anyone", one(anyone_gets + objects, "Deny"), false},
        {"NotPrincipal and Allow",
         one(R"("NotPrincipal":{"AWS":"arn:aws:iam::111122223333:root"},)"
             R"("Action":"s3:GetObject",)" + objects),
         true},
        {"a service principal only",
         one(R"("Principal":{"Service":"logging.s3.amazonaws.com"},"Action":"s3:PutObject",)" +
             objects),
         false},
        {"one account", one(R"("Principal":{"AWS":"111122223333"},"Action":"s3:GetObject",)" +
                            objects),
         false},
        {"not JSON", "{", false},
        {"an empty Statement", R"({"Statement":[]})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_public(c.document), c.is_public) << c.label;
}

}  // namespace
}  // namespace quoravin::services::s3::policy
