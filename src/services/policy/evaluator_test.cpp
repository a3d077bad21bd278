/*
 * Runs PolicyEvaluator over small policies written as JSON text and compares the decision, the
 * boundary's verdict, the matched statements and the missing context keys. allow(), deny() and
 * to() put the texts together, a Row holds one request with its expected result, and build() turns
 * the row into an EvaluationRequest. The main table covers how the three policy sets combine; the
 * later tests cover reporting, refusals, precompiled documents and the decision names. The
 * policies that name a resource use "*", so the outcome turns on action, principal and condition.
 */
#include "services/policy/evaluator.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::policy {
namespace {

// The three ARNs share one account id, so a policy that names "123456789012" or that account's
// root refers to the account of each caller used here.
constexpr const char* kAlice = "arn:aws:iam::123456789012:user/alice";
constexpr const char* kRole = "arn:aws:iam::123456789012:role/R";
// The session ARN does not contain the role's ARN as text. Rows in which a policy names kRole
// therefore also put "aws:PrincipalArn" into the context, to tie the session to its role.
constexpr const char* kSession = "arn:aws:sts::123456789012:assumed-role/R/s";

// `extra` lands inside the statement object, right after "Resource", so it must be empty or begin
// with a comma. `action` is inserted without JSON escaping, so a quote or backslash in it would
// break the text.
std::string allow(const std::string& action, const std::string& extra = "") {
    return R"({"Statement": [{"Effect": "Allow", "Action": ")" + action + R"(", "Resource": "*")" +
           extra + "}]}";
}
std::string deny(const std::string& action, const std::string& extra = "") {
    return R"({"Statement": [{"Effect": "Deny", "Action": ")" + action + R"(", "Resource": "*")" +
           extra + "}]}";
}
// Made to be passed as `extra`: it starts with the comma and closes only the inner principal
// object, while allow() or deny() closes the statement, the list and the document.
std::string to(const std::string& principal) {
    return R"(, "Principal": {"AWS": ")" + principal + "\"}";
}

// Rows are filled by position, so a new field or a changed order means editing the rows of the
// table and of the tests below it too.
struct Row {
    const char* name;
    std::vector<std::string> identity;
    std::vector<std::string> resource;
    std::vector<std::string> boundary;
    std::string action;
    std::string caller;
    Context context;
    Decision decision;
    // Empty in the rows without a boundary. With one, it gives the boundary's own verdict, which
    // can be false while the decision is Allowed, as in the two direct grant rows.
    std::optional<bool> boundary_allows;
    // Counts matching statements from all three sets, including those that did not settle the
    // decision. In "outside boundary" the identity allow matches PutObject and the GetObject
    // boundary does not, which gives 1.
    std::size_t matched;
};

// Reads only the inputs of the row. Policies of one set share a source name, and that name comes
// back as the first field of a matched statement.
EvaluationRequest build(const Row& row) {
    EvaluationRequest request;
    request.action = row.action;
    request.resource = "arn:aws:s3:::bucket/key";
    request.principal = row.caller;
    request.context = row.context;
    for (const auto& text : row.identity) request.identity_policies.emplace_back("identity", text);
    for (const auto& text : row.resource) request.resource_policies.emplace_back("bucket", text);
    for (const auto& text : row.boundary) request.boundary_policies.emplace_back("boundary", text);
    return request;
}

// Neighbouring rows differ in one respect, which isolates the rule. A grant to kAlice in the
// bucket policy allows PutObject although the boundary covers only GetObject, while the same grant
// to the account id, its root or everyone leaves an implicit deny.
TEST(PolicyDecision, CombinesIdentityResourceAndBoundary) {
    const std::string all_s3 = allow("s3:*");
    const std::string get_only = allow("s3:GetObject");
    // The counts can be traced by hand. "boundary deny is explicit" has one identity allow, one
    // bucket allow and both boundary statements matching, so 4. The NotPrincipal deny counts under
    // a boundary (3 in total) but does not match without one, which leaves only the identity allow
    // (1).
    const Row rows[] = {
        {"no policies",
         {},
         {},
         {},
         "s3:GetObject",
         kAlice,
         {},
         Decision::ImplicitDeny,
         std::nullopt,
         0},
        {"inside boundary",
         {all_s3},
         {},
         {get_only},
         "s3:GetObject",
         kAlice,
         {},
         Decision::Allowed,
         true,
         2},
        {"outside boundary",
         {all_s3},
         {},
         {get_only},
         "s3:PutObject",
         kAlice,
         {},
         Decision::ImplicitDeny,
         false,
         1},
        {"direct grant to the user passes the boundary",
         {all_s3},
         {allow("*", to(kAlice))},
         {get_only},
         "s3:PutObject",
         kAlice,
         {},
         Decision::Allowed,
         false,
         2},
        {"direct grant to the session passes the boundary",
         {},
         {allow("*", to(kSession))},
         {get_only},
         "s3:PutObject",
         kSession,
         {},
         Decision::Allowed,
         false,
         1},
        {"account id is no direct grant",
         {all_s3},
         {allow("*", to("123456789012"))},
         {get_only},
         "s3:PutObject",
         kAlice,
         {},
         Decision::ImplicitDeny,
         false,
         2},
        {"account root is no direct grant",
         {all_s3},
         {allow("*", to("arn:aws:iam::123456789012:root"))},
         {get_only},
         "s3:PutObject",
         kAlice,
         {},
         Decision::ImplicitDeny,
         false,
         2},
        {"everyone is no direct grant",
         {all_s3},
         {allow("*", R"(, "Principal": "*")")},
         {get_only},
         "s3:PutObject",
         kAlice,
         {},
         Decision::ImplicitDeny,
         false,
         2},
        {"role ARN is no direct grant for its session",
         {},
         {allow("*", to(kRole))},
         {get_only},
         "s3:PutObject",
         kSession,
         {{"aws:PrincipalArn", {kRole}}},
         Decision::ImplicitDeny,
         false,
         1},
        {"role ARN names its session",
         {},
         {allow("*", to(kRole))},
         {},
         "s3:PutObject",
         kSession,
         {{"aws:PrincipalArn", {kRole}}},
         Decision::Allowed,
         std::nullopt,
         1},
        {"boundary deny is explicit",
         {all_s3},
         {allow("*", to(kAlice))},
         {R"({"Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"},
                            {"Effect": "Deny", "Action": "s3:Put*", "Resource": "*"}]})"},
         "s3:PutObject",
         kAlice,
         {},
         Decision::ExplicitDeny,
         false,
         4},
        {"bucket policy alone",
         {},
         {allow("s3:GetObject", to(kAlice))},
         {},
         "s3:GetObject",
         kAlice,
         {},
         Decision::Allowed,
         std::nullopt,
         1},
        {"bucket policy to everyone alone",
         {},
         {allow("s3:GetObject", R"(, "Principal": "*")")},
         {},
         "s3:GetObject",
         kAlice,
         {},
         Decision::Allowed,
         std::nullopt,
         1},
        {"account form alone delegates to IAM",
         {},
         {allow("*", to("123456789012"))},
         {},
         "s3:GetObject",
         kAlice,
         {},
         Decision::ImplicitDeny,
         std::nullopt,
         1},
        {"account root alone delegates to IAM",
         {},
         {allow("*", to("arn:aws:iam::123456789012:root"))},
         {},
         "s3:GetObject",
         kAlice,
         {},
         Decision::ImplicitDeny,
         std::nullopt,
         1},
        {"account form with an identity allow",
         {get_only},
         {allow("*", to("123456789012"))},
         {},
         "s3:GetObject",
         kAlice,
         {},
         Decision::Allowed,
         std::nullopt,
         2},
        {"the root caller named exactly",
         {},
         {allow("*", to("arn:aws:iam::123456789012:root"))},
         {},
         "s3:GetObject",
         "arn:aws:iam::123456789012:root",
         {},
         Decision::Allowed,
         std::nullopt,
         1},
        {"identity deny beats bucket allow",
         {deny("s3:*")},
         {allow("*", to(kAlice))},
         {},
         "s3:GetObject",
         kAlice,
         {},
         Decision::ExplicitDeny,
         std::nullopt,
         2},
        {"NotPrincipal deny under a boundary hits the named caller",
         {all_s3},
         {deny("*", R"(, "NotPrincipal": {"AWS": ")" + std::string(kAlice) + "\"}")},
         {all_s3},
         "s3:GetObject",
         kAlice,
         {},
         Decision::ExplicitDeny,
         true,
         3},
        {"NotPrincipal deny without a boundary spares the named caller",
         {all_s3},
         {deny("*", R"(, "NotPrincipal": {"AWS": ")" + std::string(kAlice) + "\"}")},
         {},
         "s3:GetObject",
         kAlice,
         {},
         Decision::Allowed,
         std::nullopt,
         1},
    };
    const PolicyEvaluator evaluator;
    for (const auto& row : rows) {
        const EvaluationResult result = evaluator.evaluate(build(row));
        // EXPECT rather than ASSERT lets the remaining checks and rows run after a mismatch, and
        // the streamed name tells which row failed.
        EXPECT_EQ(result.decision, row.decision) << row.name;
        EXPECT_EQ(result.boundary_allows, row.boundary_allows) << row.name;
        EXPECT_EQ(result.matched_statements.size(), row.matched) << row.name;
    }
}

// The context is empty, so both conditional statements fail on the user name key and only the
// unconditional identity and boundary statements match.
TEST(PolicyDecision, ReportsStatementsInSetOrderAndMissingKeysOnce) {
    const std::string conditional =
        allow("s3:*", R"(, "Condition": {"StringEquals": {"aws:username": "alice"}})");
    Row row{"",
            {conditional, allow("s3:*")},
            {allow("s3:*", to(kAlice) + R"(, "Condition":
             {"StringEquals": {"AWS:UserName": "alice"}})")},
            {allow("*")},
            "s3:GetObject",
            kAlice,
            {},
            Decision::Allowed,
            true,
            0};
    const EvaluationResult result = PolicyEvaluator().evaluate(build(row));
    // The bucket statement is absent because its condition is not met. The "identity" entry comes
    // from the second identity policy, and the comparison of whole vectors also fixes the order,
    // identity before boundary.
    const std::vector<MatchedStatement> expected = {
        {"identity", "Allow", std::nullopt, 0},
        {"boundary", "Allow", std::nullopt, 0},
    };
    EXPECT_EQ(result.matched_statements, expected);
    // The key is reported as each policy spells it. The two spellings differ in case, so the set
    // holds them as two entries.
    EXPECT_EQ(result.missing_context_values,
              (std::set<std::string>{"AWS:UserName", "aws:username"}));
    EXPECT_EQ(result.decision, Decision::Allowed);
}

// The first row pairs a second boundary with an identity policy that is not JSON, and expecting
// the boundary message proves that the count is checked before any parsing. The second row has an
// identity deny that would settle the outcome, yet the truncated bucket policy must still be
// reported.
TEST(PolicyDecision, RefusesBadInput) {
    struct Bad {
        const char* name;
        // Only the inputs matter here: the call has to throw, so the row's decision and count are
        // never compared.
        Row row;
        const char* message;
    };
    const Bad bad[] = {
        {"two boundaries before anything is read",
         {"",
          {"not json"},
          {},
          {allow("*"), allow("*")},
          "s3:GetObject",
          kAlice,
          {},
          Decision::ImplicitDeny,
          std::nullopt,
          0},
         "Only one permissions boundary is supported"},
        {"malformed resource policy despite an identity deny",
         {"",
          {deny("*")},
          {"{\"Statement\": "},
          {},
          "s3:GetObject",
          kAlice,
          {},
          Decision::ImplicitDeny,
          std::nullopt,
          0},
         "Malformed policy JSON"},
        {"malformed boundary",
         {"",
          {allow("*")},
          {},
          {R"({"Statement": []})"},
          "s3:GetObject",
          kAlice,
          {},
          Decision::ImplicitDeny,
          std::nullopt,
          0},
         "Policy must contain a Statement object or nonempty list"},
        {"both Action and NotAction",
         {"",
          {R"({"Statement": {"Effect": "Allow", "Action": "*", "NotAction": "*",
                                  "Resource": "*"}})"},
          {},
          {},
          "s3:GetObject",
          kAlice,
          {},
          Decision::ImplicitDeny,
          std::nullopt,
          0},
         "Statement must specify exactly one of Action/NotAction"},
    };
    for (const auto& b : bad) {
        // Adds the row's name to failures reported from inside expect_refusal, whose own location
        // is the same for each row.
        SCOPED_TRACE(b.name);
        test_support::expect_refusal([&] { PolicyEvaluator().evaluate(build(b.row)); }, {"InvalidInput", b.message, 400});
    }
}

// Decides one request twice, first with documents given as text and then with the same documents
// compiled, and expects equal results.
TEST(PolicyDecision, CompiledDocumentsDecideAlike) {
    Row row{"",
            {allow("s3:Get*")},
            {},
            {allow("s3:*")},
            "s3:GetObject",
            kAlice,
            {},
            Decision::Allowed,
            true,
            0};
    EvaluationRequest request = build(row);
    // Has to run before the loop, which replaces the documents of this same request in place.
    const auto plain = PolicyEvaluator().evaluate(request);
    // The resource set is left out because this row has no resource policies.
    for (auto* set : {&request.identity_policies, &request.boundary_policies}) {
        // The source is handed on because matched statements carry it; with another name the
        // comparison of the two lists would fail.
        for (auto& doc : *set) doc = PolicyDocument::compiled(doc.source, doc.document);
    }
    const auto compiled = PolicyEvaluator().evaluate(request);
    EXPECT_EQ(compiled.decision, plain.decision);
    EXPECT_EQ(compiled.matched_statements, plain.matched_statements);
    EXPECT_EQ(compiled.boundary_allows, plain.boundary_allows);
    // A malformed compiled document still fails the decision, not the compiling.
    request.identity_policies.push_back(PolicyDocument::compiled("bad", "{"));
    // The two good policies are still in the request, so one malformed document among them is
    // enough to refuse the decision.
    EXPECT_THROW(PolicyEvaluator().evaluate(request), AwsError);
}

// Pins the exact spelling, including the lower-case first letter, so renaming an enumerator cannot
// silently change the text.
TEST(PolicyDecision, DecisionTexts) {
    EXPECT_EQ(to_string(Decision::Allowed), "allowed");
    EXPECT_EQ(to_string(Decision::ExplicitDeny), "explicitDeny");
    EXPECT_EQ(to_string(Decision::ImplicitDeny), "implicitDeny");
}

}  // namespace
}  // namespace quoravin::services::policy
