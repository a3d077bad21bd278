/*
 * Checks the policy functions through tables of named cases, each pairing a policy text with the
 * outcome expected of it. Most texts start from one accepted statement that the case edits, so an
 * unexpected outcome points at that edit. Validation is compared as a line of error code and
 * message, the public test as a boolean, and the denial check as a refusal or the lack of one. The
 * last test calls the reader of text-or-list members directly.
 */
#include "services/secretsmanager/policy.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support/refusal.hpp"

namespace quoravin::services::secretsmanager::policy_tests {
namespace {

using nlohmann::json;

constexpr const char* account = "123456789012";
const std::string root = "arn:aws:iam::123456789012:root";
const std::string secret_arn = "arn:aws:secretsmanager:us-east-1:123456789012:secret:db-AbC123";

// A policy of one statement: `edit` changes an Allow of GetSecretValue on "*" by the root.
std::string one(const std::function<void(json&)>& edit) {
    // Unedited, this statement passes validate_policy, which the first case of the validation
    // table confirms; a refusal elsewhere therefore comes from the edit.
    json statement = {{"Effect", "Allow"},
                      {"Principal", {{"AWS", root}}},
                      {"Action", "secretsmanager:GetSecretValue"},
                      {"Resource", "*"}};
    edit(statement);
    // Statement is written as a single object here, not as a list; the list form is covered by
    // cases that build their own text.
    return json{{"Version", "2012-10-17"}, {"Statement", statement}}.dump();
}

// Reduces a validation to one comparable line: "accepted" when it returns, otherwise the code, a
// space and the message, so that a case fails on a wrong message as well as on a wrong code.
std::string verdict(const std::string& text) {
    return test_support::outcome_line([&] { validate_policy(text, account); },
                                      {"{code} {message}", "accepted"});
}

TEST(SecretPolicies, ValidateAcceptsOnlyTheLocalSubset) {
    const std::string malformed = "MalformedPolicyDocumentException Invalid resource policy";
    const std::string exclusions =
        "UnsupportedOperation Policy conditions and exclusion operators are unsupported";
    const std::string only_aws = "UnsupportedOperation Only AWS account principals are supported";
    const std::string foreign = "UnsupportedOperation Foreign policy principals are unsupported";
    const std::string actions =
        "UnsupportedOperation Policy actions outside secret reads are unsupported";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // With the 200 closing brackets its case appends, this is balanced JSON nested 200 arrays
    // deep.
    std::string deep(200, '[');
    const Case cases[] = {
        {"the base", one([](json&) {}), "accepted"},
        {"not JSON", "{", malformed},
        {"nested past the bound", deep + std::string(200, ']'), malformed},
        {"not an object", "[]", malformed},
        {"no Statement", R"({"Version":"2012-10-17"})", malformed},
        {"empty Statement list", R"({"Statement":[]})", malformed},
        {"Statement a text", R"({"Statement":"x"})", malformed},
        {"a statement list",
         json{{"Statement",
               {json::parse(one([](json&) {}))["Statement"],
                json::parse(one([](json& s) { s["Effect"] = "Deny"; }))["Statement"]}}}
             .dump(),
         "accepted"},
        {"Effect allow", one([](json& s) { s["Effect"] = "allow"; }), malformed},
        {"no Effect", one([](json& s) { s.erase("Effect"); }), malformed},
        {"Condition", one([](json& s) { s["Condition"] = json::object(); }), exclusions},
        {"Condition before a foreign principal", one([](json& s) {
             // Two faults in one statement fix their order: the expected answer is the one for
             // exclusion operators, so a Condition must be reported before the principal is
             // judged.
             s["Condition"] = json::object();
             s["Principal"] = "arn:aws:iam::999999999999:root";
         }),
         exclusions},
        {"NotAction", one([](json& s) { s["NotAction"] = "x"; }), exclusions},
        {"NotPrincipal", one([](json& s) { s["NotPrincipal"] = "*"; }), exclusions},
        {"NotResource", one([](json& s) { s["NotResource"] = "*"; }), exclusions},
        {"Service principal", one([](json& s) {
             // A principal kind other than AWS has its own refusal, distinct from that for an AWS
             // principal of another account.
             s["Principal"] = {{"Service", "lambda.amazonaws.com"}};
         }),
         only_aws},
        {"AWS and Service", one([](json& s) {
             // The AWS member alone would be accepted; the Service member beside it is enough to
             // refuse the statement.
             s["Principal"] = {{"AWS", "*"}, {"Service", "x"}};
         }),
         only_aws},
        {"no Principal", one([](json& s) { s.erase("Principal"); }), malformed},
        {"Principal a number", one([](json& s) { s["Principal"] = 7; }), malformed},
        {"Principal \"*\"", one([](json& s) { s["Principal"] = "*"; }), "accepted"},
        {"a role and a user", one([](json& s) {
             // The inner braces hold two plain strings, which the JSON library turns into an
             // array, while the pair around them becomes the object member "AWS".
             s["Principal"] = {
                 {"AWS", {"arn:aws:iam::123456789012:role/r", "arn:aws:iam::123456789012:user/u"}}};
         }),
         "accepted"},
        {"another account", one([](json& s) {
             // A well-formed root ARN, but its account 999999999999 is not the 123456789012 that
             // verdict passes to validate_policy.
             s["Principal"] = {{"AWS", "arn:aws:iam::999999999999:root"}};
         }),
         foreign},
        {"a bare account id", one([](json& s) {
             // The digits are those of the right account, yet the bare id is refused as foreign: a
             // principal has to be an ARN of the account or "*".
             s["Principal"] = {{"AWS", account}};
         }),
         foreign},
        {"no principals", one([](json& s) {
             // An empty list is refused under the message of its own member: foreign principals
             // here, unsupported actions for an empty Action, and a malformed policy for an empty
             // Resource.
             s["Principal"] = {{"AWS", json::array()}};
         }),
         foreign},
        {"DescribeSecret", one([](json& s) { s["Action"] = "secretsmanager:DescribeSecret"; }),
         actions},
        {"every secret action", one([](json& s) { s["Action"] = "secretsmanager:*"; }), "accepted"},
        {"batch and \"*\"", one([](json& s) {
             // Each entry of a list has to be allowed by itself; this pairs the widest action with
             // the batch read.
             s["Action"] = {"*", "secretsmanager:BatchGetSecretValue"};
         }),
         "accepted"},
        {"no actions", one([](json& s) { s["Action"] = json::array(); }), actions},
        {"Action a number", one([](json& s) { s["Action"] = 1; }), malformed},
        {"a secret ARN", one([](json& s) { s["Resource"] = secret_arn; }), "accepted"},
        {"an ARN ending in *", one([](json& s) { s["Resource"] = secret_arn + "*"; }), malformed},
        {"an ARN with ?", one([](json& s) { s["Resource"] = "arn:aws:secretsmanager:?"; }),
         malformed},
        {"every secret", one([](json& s) { s["Resource"] = "arn:aws:secretsmanager:*"; }),
         malformed},
        {"a bucket", one([](json& s) { s["Resource"] = "arn:aws:s3:::b"; }), malformed},
        {"no resources", one([](json& s) { s["Resource"] = json::array(); }), malformed},
        {"no Resource", one([](json& s) { s.erase("Resource"); }), malformed},
    };
    // Every case runs even after one fails, and the streamed name tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(verdict(c.text), c.expected) << c.name;
}

TEST(SecretPolicies, PublicIsAnAllowToEveryone) {
    struct Case {
        const char* name;
        std::string text;
        bool is;
    };
    const Case cases[] = {
        {"the root", one([](json&) {}), false},
        {"\"*\"", one([](json& s) { s["Principal"] = "*"; }), true},
        {"AWS \"*\"", one([](json& s) {
             s["Principal"] = {{"AWS", "*"}};
         }),
         true},
        {"the root and \"*\"", one([](json& s) {
             // One "*" among several principals makes the policy public, whatever else the list
             // names.
             s["Principal"] = {{"AWS", {root, "*"}}};
         }),
         true},
        {"a Deny to \"*\"", one([](json& s) {
             // Naming everyone is not enough: the effect has to be Allow, so a Deny to "*" leaves
             // the policy not public.
             s["Effect"] = "Deny";
             s["Principal"] = "*";
         }),
         false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_public(c.text), c.is) << c.name;
}

TEST(SecretPolicies, OnlyDenialsOfTheReadOnTheSecretRefuse) {
    const test_support::Refusal denied{"AccessDeniedException",
                                       "Secret access is denied by its resource policy", 400};
    // The one action each case asks about; the policies vary around it while the action and the
    // secret stay fixed.
    const std::string get = "secretsmanager:GetSecretValue";
    struct Case {
        const char* name;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"an Allow", one([](json&) {}), false},
        {"a Deny of the read on \"*\"", one([](json& s) { s["Effect"] = "Deny"; }), true},
        {"a Deny of \"*\" on the ARN", one([](json& s) {
             // Both sides of the match differ from the base here: the action matches through "*",
             // the resource through the exact ARN.
             s["Effect"] = "Deny";
             s["Action"] = "*";
             s["Resource"] = secret_arn;
         }),
         true},
        {"a Deny of every secret action", one([](json& s) {
             s["Effect"] = "Deny";
             s["Action"] = {"secretsmanager:*"};
         }),
         true},
        {"a Deny of PutSecretValue", one([](json& s) {
             // Actions are compared whole, so a denial of PutSecretValue leaves GetSecretValue
             // readable.
             s["Effect"] = "Deny";
             s["Action"] = "secretsmanager:PutSecretValue";
         }),
         false},
        {"a Deny of another secret", one([](json& s) {
             // One more character makes this the ARN of another secret, which shows that resources
             // are matched exactly and not by prefix.
             s["Effect"] = "Deny";
             s["Resource"] = secret_arn + "x";
         }),
         false},
        {"a Deny whose actions hold a number", one([](json& s) {
             // The number makes the whole list unreadable as texts, so the statement is passed
             // over although its first entry names the very action asked for.
             s["Effect"] = "Deny";
             s["Action"] = {"secretsmanager:GetSecretValue", 1};
         }),
         false},
        {"a Deny in a list", R"({"Statement":[{"Effect":"Deny","Action":"*","Resource":"*"}]})",
         true},
        {"an empty list", R"({"Statement":[]})", false},
    };
    for (const auto& c : cases) {
        const auto policy = SecretPolicy::read(c.text);
        // The text must come back unchanged, whether or not the policy refuses the read.
        EXPECT_EQ(policy->text(), c.text);
        if (c.refused) {
            test_support::expect_refusal([&] { policy->check(get, secret_arn); }, denied);
        } else {
            EXPECT_NO_THROW(policy->check(get, secret_arn)) << c.name;
        }
    }
    // Reading a broken text must not throw; the fault appears at the first check, as a 500 and not
    // as a denial.
    test_support::expect_refusal([&] { SecretPolicy::read("{")->check(get, secret_arn); },
                                 {"InternalFailure", "Stored resource policy is corrupt", 500});
}

TEST(SecretPolicies, StatementTexts) {
    // One element that is not a text voids the whole list, so callers never see a partial one.
    EXPECT_EQ(strings(json::array({"a", 1})), std::nullopt);
    EXPECT_EQ(strings(json("a")), std::vector<std::string>{"a"});
    // An empty array is a readable list of nothing, distinct from the nullopt given for a value of
    // the wrong type.
    EXPECT_EQ(strings(json::array()), std::vector<std::string>{});
    EXPECT_EQ(strings(json(3)), std::nullopt);
}

}  // namespace
}  // namespace quoravin::services::secretsmanager::policy_tests
