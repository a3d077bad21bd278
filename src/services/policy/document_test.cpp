/*
 * Checks how policy texts are read, how one policy set is judged for a request, and which context
 * keys are collected. Small helpers build the inputs: `one` wraps a statement in a policy,
 * `request` fills in a request and `run` evaluates a single text as its own set. Most tests are
 * tables of texts with the outcome expected of each. The flags are checked per set here, so a set
 * can report both an allow and a deny; ranking them is the evaluator's work.
 */
#include "services/policy/document.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::services::policy::document {
namespace {

// All three ARNs lie in account 123456789012, so a principal naming that account covers each of
// them. The session ARN differs from the role ARN as text, so a policy naming kRole reaches
// kSession only through the request's context.
constexpr const char* kAlice = "arn:aws:iam::123456789012:user/alice";
constexpr const char* kRole = "arn:aws:iam::123456789012:role/R";
constexpr const char* kSession = "arn:aws:sts::123456789012:assumed-role/R/s";

// The statement is pasted in unparsed, which lets a row pass something that is no object at all,
// such as a bare JSON string.
std::string one(const std::string& statement) {
    return R"({"Version": "2012-10-17", "Statement": [)" + statement + "]}";
}

TEST(PolicyReading, RefusesMalformedPolicies) {
    struct Bad {
        std::string text;
        const char* message;
    };
    // Names and values are case-sensitive where the rows say so: Effect "allow" is refused just
    // like a missing Effect, and the principal type "aws" is refused where "AWS" is accepted. A
    // wildcard principal must be the whole value, so "*" may stand in a list but "12345678901?"
    // may not, even beside it.
    const Bad bad[] = {
        {"{", "Malformed policy JSON"},
        {"not json", "Malformed policy JSON"},
        {R"({"Statement": []})", "Policy must contain a Statement object or nonempty list"},
        {R"({"Statement": "x"})", "Policy must contain a Statement object or nonempty list"},
        {R"({"Version": "2012-10-17"})", "Policy must contain a Statement object or nonempty list"},
        {"[]", "Policy must contain a Statement object or nonempty list"},
        {one(R"("x")"), "Statement must be an object"},
        {one(R"({"Effect": "allow", "Action": "*", "Resource": "*"})"),
         "Statement Effect must be Allow or Deny"},
        {one(R"({"Action": "*", "Resource": "*"})"), "Statement Effect must be Allow or Deny"},
        {one(R"({"Effect": "Allow", "Action": "*", "NotAction": "s3:*", "Resource": "*"})"),
         "Statement must specify exactly one of Action/NotAction"},
        {one(R"({"Effect": "Allow", "Resource": "*"})"),
         "Statement must specify exactly one of Action/NotAction"},
        {one(R"({"Effect": "Allow", "Action": "*"})"),
         "Statement must specify exactly one of Resource/NotResource"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*", "Principal": "*",
                 "NotPrincipal": "*"})"),
         "Statement must specify exactly one of Principal/NotPrincipal"},
        {one(R"({"Effect": "Allow", "Action": [], "Resource": "*"})"),
         "Policy selectors cannot be empty"},
        {one(R"({"Effect": "Allow", "Action": "*", "NotResource": [{}]})"),
         "Expected scalar policy values"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*", "Principal": "arn:x"})"),
         "Principal must be '*' or an object"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*", "Principal": 5})"),
         "Principal must be '*' or an object"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*", "Principal": {}})"),
         "Principal cannot be empty"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*", "Principal": {"aws": "*"}})"),
         "Unsupported Principal type"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*",
                 "Principal": {"AWS": "arn:aws:iam::123456789012:user/a*"}})"),
         "Principal cannot contain partial wildcards"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*",
                 "NotPrincipal": {"AWS": ["*", "12345678901?"]}})"),
         "Principal cannot contain partial wildcards"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*", "Principal": {"AWS": []}})"),
         "Principal cannot contain partial wildcards"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*", "Condition": []})"),
         "Condition must be an object"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*",
                 "Condition": {"stringEquals": {"k": "v"}}})"),
         "Unsupported condition operator stringEquals"},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*",
                 "Condition": {"IpAddress": {"aws:SourceIp": "10.0.0.0/33"}}})"),
         "Invalid IpAddress condition value"},
        // The first bad statement ends the reading.
        {R"({"Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}, 7]})",
         "Statement must be an object"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        // All rows share one code and status, so the message alone shows which check refused the
        // text.
        test_support::expect_refusal([&] { statements(b.text); }, {"InvalidInput", b.message, 400});
        // A compiled reading keeps the same failure for every use.
        const auto compiled = CompiledPolicy::compile(b.text);
        // The compile call stands outside this expectation on purpose: it has to return normally
        // for a malformed text, and only asking for the statements may throw.
        EXPECT_THROW(compiled->statements(), AwsError) << b.text;
    }
}

// These forms must stay accepted: a lone statement object instead of a list, a number as an
// action, a Sid of any JSON type, and an empty Condition object, although an empty Condition array
// is refused. The first text also has no Version.
TEST(PolicyReading, AcceptsLooseForms) {
    const std::string good[] = {
        R"({"Statement": {"Effect": "Deny", "Action": "*", "Resource": "*"}})",
        one(R"({"Effect": "Allow", "Action": 5, "Resource": "*", "Sid": {"any": "thing"}})"),
        one(R"({"Effect": "Allow", "Action": "*", "Resource": "*", "Principal": {"AWS": "*"}})"),
        one(R"({"Effect": "Allow", "Action": "*", "Resource": "*", "Condition": {}})"),
    };
    for (const auto& text : good) EXPECT_EQ(statements(text).size(), 1u) << text;
}

// Evaluates one policy text as a set of its own.
Evaluated run(const std::string& text, Mode mode, const EvaluationRequest& request) {
    // The document is built without a compiled reading, so the text is parsed during the
    // evaluation and a malformed one throws from here.
    return evaluate({PolicyDocument("p", text)}, request, mode);
}

// An empty caller is stored as a present but empty principal, which is how the tables express an
// anonymous request.
EvaluationRequest request(std::string action, std::string resource, std::string caller = kAlice,
                          Context context = {}) {
    EvaluationRequest r;
    r.action = std::move(action);
    r.resource = std::move(resource);
    r.principal = std::move(caller);
    r.context = std::move(context);
    return r;
}

TEST(PolicySet, StatementsApplyByActionResourcePrincipalAndCondition) {
    // NotAction applies to whatever the pattern misses. "s3:PutObject" misses "s3:Get*", so the
    // statement applies; "s3:getobject" matches it once case is ignored, so the statement does
    // not.
    const std::string not_get =
        one(R"({"Effect": "Allow", "NotAction": "s3:Get*", "Resource": "*"})");
    // The "*" would match resource "x" by itself, but the unresolved ${x} beside it stops the
    // whole element from applying and reports "x" as missing. Once the context gives x the value
    // "b", the second text still misses the resource, yet "*" now counts and the statement
    // applies.
    const std::string unresolved =
        one(R"({"Effect": "Allow", "Action": "*", "Resource": ["*", "arn:aws:s3:::${x}"]})");
    // The same text is used in both modes: without a principal it applies as an identity policy
    // and never as a resource policy.
    const std::string no_principal = one(R"({"Effect": "Allow", "Action": "*", "Resource": "*"})");
    const auto named = [](const char* principal) {
        return one(std::string(R"({"Effect": "Allow", "Action": "*", "Resource": "*",
                                   "Principal": {"AWS": ")") +
                   principal + R"("}})");
    };
    const std::string role_arn_context = "aws:PrincipalArn";
    struct Case {
        std::string text;
        Mode mode;
        EvaluationRequest request;
        bool applies;
        std::set<std::string> missing;
        // An Allow naming only the caller's account applies but grants nothing on its own.
        bool account_only = false;
    };
    // The three role rows differ only in the context. kRole names the session when
    // "aws:PrincipalArn" carries the role ARN, but not when the key is written "aws:principalarn"
    // or is absent. The account-only limit belongs to resource mode, so the same account principal
    // in identity mode allows outright.
    const Case cases[] = {
        {not_get, Mode::Identity, request("s3:PutObject", "x"), true, {}},
        {not_get, Mode::Identity, request("s3:getobject", "x"), false, {}},
        {unresolved, Mode::Identity, request("s3:GetObject", "x"), false, {"x"}},
        {unresolved,
         Mode::Identity,
         request("s3:GetObject", "x", kAlice, {{"x", {"b"}}}),
         true,
         {}},
        {no_principal, Mode::Resource, request("s3:GetObject", "x"), false, {}},
        {no_principal, Mode::Identity, request("s3:GetObject", "x"), true, {}},
        {named("123456789012"), Mode::Resource, request("s3:GetObject", "x"), true, {}, true},
        {named("arn:aws:iam::123456789012:root"),
         Mode::Resource,
         request("s3:GetObject", "x"),
         true,
         {},
         true},
        {named("123456789012"), Mode::Identity, request("s3:GetObject", "x"), true, {}},
        {named("arn:aws:iam::210987654321:root"),
         Mode::Resource,
         request("s3:GetObject", "x"),
         false,
         {}},
        {named(kRole),
         Mode::Resource,
         request("s3:GetObject", "x", kSession, {{"aws:PrincipalArn", {kRole}}}),
         true,
         {}},
        {named(kRole),
         Mode::Resource,
         request("s3:GetObject", "x", kSession, {{"aws:principalarn", {kRole}}}),
         false,
         {}},
        {named(kRole), Mode::Resource, request("s3:GetObject", "x", kSession), false, {}},
        // The session rule holds only for role ARNs.
        {named(kAlice),
         Mode::Resource,
         request("s3:GetObject", "x", kSession, {{"aws:PrincipalArn", {kAlice}}}),
         false,
         {}},
        // An anonymous caller has no account to be named by.
        {named(""), Mode::Resource, request("s3:GetObject", "x", ""), false, {}},
        {named("arn:aws:iam:::root"), Mode::Resource, request("s3:GetObject", "x", ""), false, {}},
        {one(R"({"Effect": "Allow", "Action": "*", "Resource": "*",
                 "Condition": {"StringEquals": {"aws:username": "alice"}}})"),
         Mode::Identity,
         request("s3:GetObject", "x"),
         false,
         {"aws:username"}},
        // An action that does not match stops before the resource is looked at.
        {one(R"({"Effect": "Allow", "Action": "s3:Put*", "Resource": "${r}"})"),
         Mode::Identity,
         request("s3:GetObject", "x"),
         false,
         {}},
    };
    for (const auto& c : cases) {
        const Evaluated result = run(c.text, c.mode, c.request);
        EXPECT_EQ(result.matched.size(), c.applies ? 1u : 0u) << c.text;
        // Every statement in the table is an Allow, so applying and allowing differ only in the
        // account-only rows.
        EXPECT_EQ(result.allowed, c.applies && !c.account_only) << c.text;
        // The missing keys are compared on every row, so a key reported without need fails too. In
        // the last row the action already fails to match, and ${r} must therefore stay unreported.
        EXPECT_EQ(result.missing, c.missing) << c.text;
    }
}

// NotPrincipal spares the caller it names from the Deny only while the request carries no
// permissions boundary. The boundary matters here through the request, as the set being evaluated
// is the resource policy alone.
TEST(PolicySet, NotPrincipalDenyUnderABoundary) {
    const std::string text = one(std::string(R"({"Effect": "Deny", "Action": "*", "Resource": "*",
                                                  "NotPrincipal": {"AWS": ")") +
                                 kAlice + R"("}})");
    EvaluationRequest plain = request("s3:GetObject", "x");
    EXPECT_FALSE(run(text, Mode::Resource, plain).denied);
    EvaluationRequest bounded = plain;
    // This boundary allows everything, so the denial below comes from its presence and not from
    // what it says.
    bounded.boundary_policies.emplace_back("b", one(R"({"Effect": "Allow", "Action": "*",
                                                         "Resource": "*"})"));
    EXPECT_TRUE(run(text, Mode::Resource, bounded).denied);
    // Other callers are denied either way.
    plain.principal = "arn:aws:iam::123456789012:user/bob";
    EXPECT_TRUE(run(text, Mode::Resource, plain).denied);
}

// The index is the statement's place in its own policy, with skipped statements counted: "yes"
// gets 2 although it is the second match, and the next document starts again at 0. A Sid that is
// not a string, here 5, is reported as no Sid.
TEST(PolicySet, MatchedStatementsKeepIndexSidAndOrder) {
    const std::string first = R"({"Statement": [
        {"Sid": "skip", "Effect": "Allow", "Action": "s3:Put*", "Resource": "*"},
        {"Sid": 5, "Effect": "Deny", "Action": "s3:Get*", "Resource": "*"},
        {"Sid": "yes", "Effect": "Allow", "Action": "*", "Resource": "arn:aws:s3:::b/*"}]})";
    const std::string second = R"({"Statement": {"Effect": "Allow", "Action": "*",
                                                  "Resource": "*"}})";
    // One document is plain and the other compiled, so both ways of obtaining the statements must
    // give the same kind of result in document order.
    const Evaluated result =
        evaluate({PolicyDocument("first", first), PolicyDocument::compiled("second", second)},
                 request("s3:GetObject", "arn:aws:s3:::b/k"), Mode::Identity);
    const std::vector<MatchedStatement> expected = {
        {"first", "Deny", std::nullopt, 1},
        {"first", "Allow", "yes", 2},
        {"second", "Allow", std::nullopt, 0},
    };
    EXPECT_EQ(result.matched, expected);
    EXPECT_TRUE(result.allowed);
    EXPECT_TRUE(result.denied);
}

TEST(PolicySet, CompiledReadingFollowsTheText) {
    PolicyDocument doc = PolicyDocument::compiled(
        "p", one(R"({"Effect": "Allow", "Action": "s3:GetObject", "Resource": "*"})"));
    // A text changed after compiling is read again rather than judged by the stale reading.
    doc.document = one(R"({"Effect": "Allow", "Action": "s3:PutObject", "Resource": "*"})");
    // The old reading would answer both requests the other way round, allowing GetObject and not
    // PutObject.
    EXPECT_TRUE(evaluate({doc}, request("s3:PutObject", "x"), Mode::Identity).allowed);
    EXPECT_FALSE(evaluate({doc}, request("s3:GetObject", "x"), Mode::Identity).allowed);
}

TEST(PolicySet, DirectGrantNamesTheCallerItself) {
    // The argument is the complete JSON value of Principal, quotes or braces included, so a row
    // can pass the bare "*" as well as an object.
    const auto grant = [](const std::string& principal) {
        return one(R"({"Effect": "Allow", "Action": "*", "Resource": "*", "Principal": )" +
                   principal + "}");
    };
    struct Case {
        std::string source;
        std::string text;
        const char* caller;
        bool direct;
    };
    // Only the caller's exact ARN makes a direct grant; a wildcard or the account number does not.
    // The root ARN counts as the account form, so it is not direct even when the caller has that
    // very ARN. The row with the "local-s3-acl:bucket" source repeats the first row's text, so the
    // source alone turns the result to false.
    const Case cases[] = {
        {"bucket", grant(std::string(R"({"AWS": ")") + kAlice + "\"}"), kAlice, true},
        {"bucket", grant(std::string(R"({"AWS": ["x", ")") + kSession + "\"]}"), kSession, true},
        {"bucket", grant(R"("*")"), kAlice, false},
        {"bucket", grant(R"({"AWS": "*"})"), kAlice, false},
        {"bucket", grant(R"({"AWS": "123456789012"})"), kAlice, false},
        {"local-s3-acl:bucket", grant(std::string(R"({"AWS": ")") + kAlice + "\"}"), kAlice, false},
        {"bucket", grant(R"({"AWS": "arn:aws:iam::123456789012:root"})"),
         "arn:aws:iam::123456789012:root", false},
    };
    for (const auto& c : cases) {
        const Evaluated result = evaluate({PolicyDocument(c.source, c.text)},
                                          request("s3:GetObject", "x", c.caller), Mode::Resource);
        EXPECT_EQ(result.direct_grant, c.direct) << c.source << " " << c.text;
    }
}

TEST(PolicySet, AccountPrincipalDelegatesToIdentityPolicies) {
    const std::string account = one(R"({"Effect": "Allow", "Action": "*", "Resource": "*",
                                        "Principal": {"AWS": ["123456789012"]}})");
    const Evaluated result = run(account, Mode::Resource, request("s3:GetObject", "x"));
    // The statement applies and is reported, but grants nothing by itself.
    EXPECT_EQ(result.matched.size(), 1u);
    EXPECT_FALSE(result.allowed);
    // The same statement naming the account also names the caller: that allows.
    const std::string both = one(std::string(R"({"Effect": "Allow", "Action": "*",
        "Resource": "*", "Principal": {"AWS": ["123456789012", ")") +
                                 kAlice + "\"]}}");
    EXPECT_TRUE(run(both, Mode::Resource, request("s3:GetObject", "x")).allowed);
}

TEST(PolicySet, PrincipalMatches) {
    struct Case {
        const char* value;
        const char* caller;
        bool expected;
    };
    // "*" matches even an empty caller, but an empty value matches nobody. The last row guards the
    // account comparison: "arn:aws" has too few fields to yield an account, and that empty account
    // must not equal the empty value.
    const Case cases[] = {
        {"*", "", true},
        {"123456789012", kAlice, true},
        {"arn:aws:iam::123456789012:root", kAlice, true},
        {kAlice, kAlice, true},
        {"arn:aws:iam::123456789012:user/bob", kAlice, false},
        {"", "", false},
        {"", "arn:aws", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(principal_matches(c.value, c.caller), c.expected) << c.value << " " << c.caller;
    }
}

TEST(PolicySet, FailureEndsTheWholeSet) {
    EvaluationRequest r = request("s3:GetObject", "x");
    // The valid policy comes first and would allow the request, so the test shows that a later
    // malformed one discards what was already found instead of being skipped.
    const std::vector<PolicyDocument> set = {
        PolicyDocument("good", one(R"({"Effect": "Allow", "Action": "*", "Resource": "*"})")),
        PolicyDocument("bad", "{"),
    };
    try {
        evaluate(set, r, Mode::Identity);
        // Reached only if nothing was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Malformed policy JSON");
    }
}

TEST(ContextKeys, ConditionKeysAndVariablesAsWritten) {
    // Keys keep their spelling, so "AWS:SourceIp" and "aws:SourceIp" are separate entries.
    // Variables are found even in the Sid: "${deep, 'x'}" yields "deep" without its default, while
    // "${ignored}" is a member name and is left out.
    const std::vector<PolicyDocument> policies = {
        PolicyDocument("a", one(R"({"Effect": "Allow", "Action": "s3:*",
            "Resource": "arn:aws:s3:::${aws:username}/*",
            "Condition": {"IpAddress": {"aws:SourceIp": "10.0.0.0/8"}}})")),
        PolicyDocument("b", one(R"({"Effect": "Allow", "Action": "s3:*", "Resource": "*",
            "Sid": {"${ignored}": ["${deep, 'x'}"]},
            "Condition": {"StringEquals": {"AWS:SourceIp": "${aws:userid}"}}})")),
    };
    EXPECT_EQ(context_keys(policies),
              (std::set<std::string>{"AWS:SourceIp", "aws:SourceIp", "aws:userid", "aws:username",
                                     "deep"}));
    EXPECT_THROW(context_keys({PolicyDocument("x", "[")}), AwsError);
}

TEST(PolicyReading, NestingIsBounded) {
    const auto nested = [](std::size_t depth) {
        return R"({"Statement": {"Effect": "Allow", "Action": "*", "Resource": "*", "Sid": )" +
               std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    // Sid may hold anything, so only the reader's bound refuses it.
    EXPECT_EQ(statements(nested(100)).size(), 1u);
    // Collecting the keys walks the nested arrays as well, so it must cope with any depth the
    // reader lets through.
    EXPECT_EQ(context_keys({PolicyDocument("p", nested(100))}).size(), 0u);
    try {
        // Such depth has to end as an ordinary policy error, since following it by recursion could
        // exhaust the stack.
        statements(nested(100000));
        ADD_FAILURE();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Malformed policy JSON");
    }
}

}  // namespace
}  // namespace quoravin::services::policy::document
