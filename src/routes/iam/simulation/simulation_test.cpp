/*
 * Exercises the simulation routes end to end: users and policies are stored through the IAM
 * endpoint, then the actions are routed against the same directory and the rendered XML is
 * compared as text. Most tests go through the fixture's helpers, one for changing the stored state
 * and one for calling a simulation action and rendering its reply. Refusals are caught with
 * error_of, and their cases combine faults to pin down which check comes first. The marker parser
 * and the namespace glob are also called directly, since their edge cases are easier to state
 * without a whole request.
 */
#include "routes/iam/simulation/simulation.hpp"

#include <gtest/gtest.h>

#include "test_support/iam_routes.hpp"
#include "test_support/error_of.hpp"
#include "test_support/rendered_nodes.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::routes::iam::simulation {
namespace {

using models::request::Pairs;
using test_support::error_of;

// Written with a single Statement object, while the next document uses an array, so both shapes
// are read. It serves as identity policy, boundary and resource policy in the tests below.
constexpr const char* allow_all_s3 =
    R"({"Version":"2012-10-17","Statement":{"Sid":"all","Effect":"Allow","Action":"s3:*","Resource":"*"}})";
// Allows all of sqs but denies one s3 action on one object, so it says nothing about s3:PutObject
// or about b/a.
constexpr const char* deny_c =
    R"({"Statement":[{"Effect":"Allow","Action":"sqs:*","Resource":"*"},{"Effect":"Deny","Action":"s3:GetObject","Resource":"arn:aws:s3:::b/c"}]})";

using test_support::rendered;

class SimulationTest : public route_tests::StoredEndpoint {
  protected:
    // Each test starts with a user alice who has no policies; tests that need some add them first.
    void SetUp() override {
        endpoint.route("CreateUser", QueryParams(Pairs{{"UserName", "alice"}}), std::nullopt,
                       std::nullopt);
    }

    // Errors thrown by the route pass through, which lets error_of wrap this helper. An action the
    // route does not know fails the expectation and returns an empty string instead of
    // dereferencing an empty outcome.
    std::string call(std::string_view action, Pairs pairs) const {
        pairs.emplace_back("Action", std::string(action));
        auto outcome = route(*directory, action, QueryParams(std::move(pairs)));
        EXPECT_TRUE(outcome.has_value());
        return outcome ? rendered(*outcome) : "";
    }
    // Sets up state and drops the reply, so a set-up step that returned an unexpected reply would
    // show only in the later assertions.
    void iam_call(std::string_view action, Pairs pairs) const {
        endpoint.route(action, QueryParams(std::move(pairs)), std::nullopt, std::nullopt);
    }

    // The account number has to agree with the one the stored endpoint gives its users, or
    // PolicySourceArn would name nobody.
    const std::string alice = "arn:aws:iam::123456789012:user/alice";
};

TEST_F(SimulationTest, CustomPolicyPerActionAndPerResource) {
    // No ResourceArns are given, so the evaluation runs on "*". The first policy has no statement
    // for s3:PutObject, which leaves PolicyInputList.2 as the single match.
    const auto one = call("SimulateCustomPolicy", {{"PolicyInputList.member.1", deny_c},
                                                   {"PolicyInputList.member.2", allow_all_s3},
                                                   {"ActionNames.member.1", "s3:PutObject"}});
    // The whole reply is compared, which fixes the element order, the empty MissingContextValues,
    // and the absence of both ResourceSpecificResults and a boundary element.
    EXPECT_EQ(one,
              "<EvaluationResults><member><EvalActionName>s3:PutObject</EvalActionName>"
              "<EvalResourceName>*</EvalResourceName><EvalDecision>allowed</EvalDecision>"
              "<MatchedStatements><member><SourcePolicyId>PolicyInputList.2</SourcePolicyId>"
              "<SourcePolicyType>IAM Policy</SourcePolicyType><StartPosition><Line>1</Line>"
              "<Column>1</Column></StartPosition><EndPosition><Line>1</Line><Column>1</Column>"
              "</EndPosition></member></MatchedStatements><MissingContextValues></MissingContextValues>"
              "</member>"
              "</EvaluationResults><IsTruncated>false</IsTruncated>");

    // Two actions on two resources. For s3:GetObject the second policy allows both objects, while
    // the Deny in the first hits b/c only.
    const auto two = call("SimulateCustomPolicy", {{"PolicyInputList.member.1", deny_c},
                                                   {"PolicyInputList.member.2", allow_all_s3},
                                                   {"ActionNames.member.1", "s3:GetObject"},
                                                   {"ActionNames.member.2", "sqs:SendMessage"},
                                                   {"ResourceArns.member.1", "arn:aws:s3:::b/a"},
                                                   {"ResourceArns.member.2", "arn:aws:s3:::b/c"}});
    // Allowed on b/a and explicitly denied on b/c combine to explicitDeny, and the summary is
    // named "*" instead of either object.
    EXPECT_NE(two.find("<EvalActionName>s3:GetObject</EvalActionName><EvalResourceName>*"
                       "</EvalResourceName><EvalDecision>explicitDeny</EvalDecision>"),
              std::string::npos)
        << two;
    // The separate decisions survive beside the summary, in the order the resources were sent.
    EXPECT_NE(two.find("<ResourceSpecificResults><member><EvalResourceName>arn:aws:s3:::b/a"
                       "</EvalResourceName><EvalResourceDecision>allowed</EvalResourceDecision>"
                       "</member><member><EvalResourceName>arn:aws:s3:::b/c</EvalResourceName>"
                       "<EvalResourceDecision>explicitDeny</EvalResourceDecision></member>"
                       "</ResourceSpecificResults>"),
              std::string::npos)
        << two;
    // sqs is allowed on both resources by the first policy only.
    EXPECT_NE(two.find("<EvalDecision>allowed</EvalDecision><MatchedStatements><member>"
                       "<SourcePolicyId>PolicyInputList.1</SourcePolicyId>"),
              std::string::npos)
        << two;
}

TEST_F(SimulationTest, PrincipalPolicyAddsThePrincipalArnAndHonoursInputBoundaries) {
    // The condition needs two keys. aws:PrincipalArn is filled in by the route from the policy
    // source, while aws:username has to come from ContextEntries, so the calls below can tell the
    // two apart.
    iam_call("PutUserPolicy", {{"UserName", "alice"},
                               {"PolicyName", "own"},
                               {"PolicyDocument",
                                R"({"Statement":{"Effect":"Allow","Action":"iam:GetUser","Resource":"*","Condition":{"StringEquals":{"aws:PrincipalArn":"arn:aws:iam::123456789012:user/alice","aws:username":"alice"}}}})"}});
    const Pairs base = {{"PolicySourceArn", alice}, {"ActionNames.member.1", "iam:GetUser"}};
    // Appends to a copy of the base request, so no call sees the parameters of an earlier one.
    auto with = [&](Pairs more) {
        Pairs pairs = base;
        pairs.insert(pairs.end(), more.begin(), more.end());
        return call("SimulatePrincipalPolicy", std::move(pairs));
    };
    // With no entries the Allow does not apply, which gives an implicit deny and not an error. The
    // searched text begins at the opening tag, so aws:username must be the first missing key, with
    // aws:PrincipalArn not listed ahead of it.
    const auto missing = with({});
    EXPECT_NE(missing.find("<EvalDecision>implicitDeny</EvalDecision>"), std::string::npos);
    EXPECT_NE(missing.find("<MissingContextValues><member>aws:username</member>"),
              std::string::npos)
        << missing;
    // The same key is sent twice, "bob" and then "alice". Keeping the first entry would fail the
    // condition, so an allowed result shows that the later one replaced it.
    const auto supplied = with({{"ContextEntries.member.1.ContextKeyName", "aws:username"},
                                {"ContextEntries.member.1.ContextKeyType", "string"},
                                {"ContextEntries.member.1.ContextKeyValues.member.1", "bob"},
                                {"ContextEntries.member.2.ContextKeyName", "aws:username"},
                                {"ContextEntries.member.2.ContextKeyType", "string"},
                                {"ContextEntries.member.2.ContextKeyValues.member.1", "alice"}});
    // A stored inline policy is identified by the user's ARN, a slash and the policy name, unlike
    // the numbered names of input policies.
    EXPECT_NE(supplied.find("<EvalDecision>allowed</EvalDecision><MatchedStatements><member>"
                            "<SourcePolicyId>arn:aws:iam::123456789012:user/alice/own<"),
              std::string::npos)
        << supplied;
    // The context now satisfies the policy, so the boundary alone decides: it allows s3 actions
    // and not iam:GetUser, which turns the allow into an implicit deny.
    const auto bounded =
        with({{"ContextEntries.member.1.ContextKeyName", "aws:username"},
              {"ContextEntries.member.1.ContextKeyType", "string"},
              {"ContextEntries.member.1.ContextKeyValues.member.1", "alice"},
              {"PermissionsBoundaryPolicyInputList.member.1", allow_all_s3}});
    EXPECT_NE(bounded.find("<EvalDecision>implicitDeny</EvalDecision>"), std::string::npos);
    // The outcome is written even when it is false, which tells a refusing boundary from having
    // none.
    EXPECT_NE(bounded.find("<PermissionsBoundaryDecisionDetail><AllowedByPermissionsBoundary>"
                           "false</AllowedByPermissionsBoundary>"),
              std::string::npos)
        << bounded;
    // The same document was accepted as a single boundary just above, so it is the second entry
    // that is refused.
    const auto two_boundaries =
        error_of([&] { with({{"PermissionsBoundaryPolicyInputList.member.1", allow_all_s3},
                             {"PermissionsBoundaryPolicyInputList.member.2", allow_all_s3}}); });
    EXPECT_EQ(two_boundaries.code, "InvalidInput");
}

TEST_F(SimulationTest, RefusalsInTheirOrder) {
    // The smallest request that succeeds. Most cases add one fault to it, so the error can be
    // traced to that fault.
    const Pairs custom = {{"PolicyInputList.member.1", allow_all_s3},
                          {"ActionNames.member.1", "s3:GetObject"}};
    auto plus = [&](Pairs more) {
        Pairs pairs = custom;
        pairs.insert(pairs.end(), more.begin(), more.end());
        return pairs;
    };
    struct Case {
        const char* name;
        std::string action;
        Pairs pairs;
        const char* code;
        std::string message;
    };
    // Some cases hold several faults to prove the order. The first also lacks policies and actions
    // and has a bad MaxItems, yet ResourceHandlingOption is reported. Near the end, the document
    // "{}" is reported ahead of MaxItems 0. Marker "2" is past the end because one action gives
    // one result. The "no source" case does send an input policy, which does not replace
    // PolicySourceArn.
    const std::vector<Case> cases = {
        {"resource handling, even empty and before anything else", "SimulateCustomPolicy",
         {{"ResourceHandlingOption", ""}, {"MaxItems", "0"}}, "InvalidInput",
         "EC2 scenario simulation is not implemented"},
        {"MaxItems 0", "SimulateCustomPolicy", plus({{"MaxItems", "0"}}),
         "InvalidParameterValue", "Invalid value for parameter MaxItems: Expected 1..1000"},
        {"MaxItems 1001", "SimulateCustomPolicy", plus({{"MaxItems", "1001"}}),
         "InvalidParameterValue", "Invalid value for parameter MaxItems: Expected 1..1000"},
        {"marker past the end", "SimulateCustomPolicy", plus({{"Marker", "2"}}), "InvalidInput",
         "Invalid simulation marker"},
        {"context key type", "SimulateCustomPolicy",
         plus({{"ContextEntries.member.1.ContextKeyName", "k"},
               {"ContextEntries.member.1.ContextKeyType", "String"},
               {"ContextEntries.member.1.ContextKeyValues.member.1", "v"}}),
         "InvalidInput", "Invalid context key type"},
        {"context entry without values", "SimulateCustomPolicy",
         plus({{"ContextEntries.member.1.ContextKeyName", "k"},
               {"ContextEntries.member.1.ContextKeyType", "string"}}),
         "MissingParameter", "The request must contain the parameter ContextKeyValues"},
        {"resource policy without caller", "SimulateCustomPolicy",
         plus({{"ResourcePolicy", allow_all_s3}}), "MissingParameter",
         "The request must contain the parameter CallerArn"},
        {"no input policy", "SimulateCustomPolicy", {{"ActionNames.member.1", "s3:GetObject"}},
         "MissingParameter", "The request must contain the parameter PolicyInputList"},
        {"no action", "SimulateCustomPolicy", {{"PolicyInputList.member.1", allow_all_s3}},
         "MissingParameter", "The request must contain the parameter ActionNames"},
        {"no source", "SimulatePrincipalPolicy", custom, "MissingParameter",
         "The request must contain the parameter PolicySourceArn"},
        {"a source that names nothing", "SimulatePrincipalPolicy",
         plus({{"PolicySourceArn", "arn:aws:iam::123456789012:user/nobody"}}), "NoSuchEntity",
         "Policy source does not exist"},
        {"an evaluator refusal before paging", "SimulateCustomPolicy",
         {{"PolicyInputList.member.1", "{}"}, {"ActionNames.member.1", "a"}, {"MaxItems", "0"}},
         "InvalidInput", "Policy must contain a Statement object or nonempty list"},
        {"no namespaces", "ListPoliciesGrantingServiceAccess", {{"Arn", alice}},
         "MissingParameter", "The request must contain the parameter ServiceNamespaces"},
        {"no arn", "ListPoliciesGrantingServiceAccess", {{"ServiceNamespaces.member.1", "s3"}},
         "MissingParameter", "The request must contain the parameter Arn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the route directly, since the helper's expectation about an outcome has no meaning
        // when an error is thrown.
        const auto error = error_of([&] { route(*directory, c.action, QueryParams(c.pairs)); });
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
    }
    // An action outside the table comes back empty without throwing, even with no parameters at
    // all.
    EXPECT_FALSE(route(*directory, "GetUser", QueryParams()).has_value());
}

TEST_F(SimulationTest, PagesByDecimalOffsets) {
    // Three actions give three results, so the valid offsets run from 0 to 3.
    const Pairs three = {{"PolicyInputList.member.1", allow_all_s3},
                         {"ActionNames.member.1", "s3:A"},
                         {"ActionNames.member.2", "s3:B"},
                         {"ActionNames.member.3", "s3:C"}};
    struct Case {
        Pairs paging;
        std::vector<std::string> actions;
        // Empty means the page is the last one and IsTruncated must be false; otherwise it is the
        // marker expected for the next page.
        std::optional<std::string> marker;
    };
    // With MaxItems 1 the first page ends at 1, which becomes the marker; "+1" then starts at 1
    // and ends at 2. Offset 2 with MaxItems 2 has one result left, so the page is short and final.
    // Offset 3 equals the count and gives an empty page, not an error.
    const std::vector<Case> cases = {
        {{}, {"s3:A", "s3:B", "s3:C"}, std::nullopt},
        {{{"MaxItems", "1"}}, {"s3:A"}, "1"},
        {{{"MaxItems", "1"}, {"Marker", "+1"}}, {"s3:B"}, "2"},
        {{{"MaxItems", "2"}, {"Marker", "2"}}, {"s3:C"}, std::nullopt},
        {{{"Marker", "3"}}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Pairs pairs = three;
        pairs.insert(pairs.end(), c.paging.begin(), c.paging.end());
        const auto reply = call("SimulateCustomPolicy", pairs);
        SCOPED_TRACE(reply);
        std::string expected_actions;
        for (const auto& action : c.actions) {
            expected_actions += "<EvalActionName>" + action + "</EvalActionName>";
        }
        std::string actions;
        // Collects the action elements in reply order, so a wrong order fails as well as a wrong
        // selection. Searching on from at + 1 moves past the tag just found.
        for (std::size_t at = reply.find("<EvalActionName>"); at != std::string::npos;
             at = reply.find("<EvalActionName>", at + 1)) {
            // 17 is the length of the closing tag, so the piece runs from the opening tag through
            // the end of the closing one, as in the expected text.
            actions += reply.substr(at, reply.find("</EvalActionName>", at) + 17 - at);
        }
        EXPECT_EQ(actions, expected_actions);
        // The marker is searched together with the flag, so it has to follow IsTruncated directly.
        EXPECT_NE(reply.find(c.marker ? "<IsTruncated>true</IsTruncated><Marker>" + *c.marker +
                                            "</Marker>"
                                      : "<IsTruncated>false</IsTruncated>"),
                  std::string::npos);
    }
    // In turn: no text, a sign without digits, a negative number, a trailing letter, a leading
    // space and a number too large to hold. "1a" starts with a valid offset, so the whole text has
    // to be digits, not just its beginning.
    for (const auto* bad : {"", "+", "-1", "1a", " 1", "99999999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(error_of([&] { marker_offset(bad, 5); }).message, "Invalid simulation marker");
    }
    // Leading zeros are accepted, and the value 5 is allowed because it equals the count.
    EXPECT_EQ(marker_offset("005", 5), 5u);
}

TEST_F(SimulationTest, ContextKeysSortedOnceEachAcrossPolicies) {
    // Keys come from different places: a variable inside a Resource, condition keys in two
    // identity policies, and a condition in the boundary. aws:username occurs in both identity
    // policies and must be listed once.
    const auto keys = call(
        "GetContextKeysForCustomPolicy",
        {{"PolicyInputList.member.1",
          R"({"Statement":{"Effect":"Allow","Action":"s3:*","Resource":"arn:aws:s3:::${aws:username}/*","Condition":{"IpAddress":{"aws:SourceIp":"10.0.0.0/8"}}}})"},
         {"PolicyInputList.member.2",
          R"({"Statement":{"Effect":"Allow","Action":"s3:*","Resource":"*","Condition":{"StringEquals":{"AWS:username":"a","aws:username":"b"}}}})"},
         {"PermissionsBoundaryPolicyInputList.member.1",
          R"({"Statement":{"Effect":"Allow","Action":"s3:*","Resource":"*","Condition":{"Bool":{"aws:SecureTransport":"true"}}}})"}});
    // The order is by character code, so "AWS:username" precedes the lowercase names, and
    // spellings that differ only in case stay separate keys.
    EXPECT_EQ(keys,
              "<ContextKeyNames><member>AWS:username</member><member>aws:SecureTransport</member>"
              "<member>aws:SourceIp</member><member>aws:username</member></ContextKeyNames>");
    // One condition supplies two keys here: s3:prefix as the key itself and aws:username as a
    // variable in its value.
    iam_call("PutUserPolicy",
             {{"UserName", "alice"},
              {"PolicyName", "p"},
              {"PolicyDocument",
               R"({"Statement":{"Effect":"Allow","Action":"s3:*","Resource":"*","Condition":{"StringLike":{"s3:prefix":"${aws:username}/*"}}}})"}});
    // No input list is sent, so both keys can come only from the policy stored for alice.
    EXPECT_EQ(call("GetContextKeysForPrincipalPolicy", {{"PolicySourceArn", alice}}),
              "<ContextKeyNames><member>aws:username</member><member>s3:prefix</member>"
              "</ContextKeyNames>");
}

TEST_F(SimulationTest, PoliciesGrantingServiceAccessByNamespace) {
    // Each document isolates one rule. "S3:GetObject" needs case folding. NotAllS3 excludes the
    // whole s3 namespace, while NotGet excludes just a part of it and so still grants s3. Deny
    // grants nothing. Reader has a Deny on ec2 ahead of an Allow that reaches ec2 through the "?"
    // wildcard.
    const std::vector<std::pair<std::string, std::string>> inline_policies = {
        {"Action", R"({"Statement":{"Effect":"Allow","Action":"S3:GetObject","Resource":"*"}})"},
        {"NotAllS3", R"({"Statement":[{"Effect":"Allow","NotAction":["s3:*"],"Resource":"*"}]})"},
        {"NotGet", R"({"Statement":[{"Effect":"Allow","NotAction":"s3:Get*","Resource":"*"}]})"},
        {"Deny", R"({"Statement":[{"Effect":"Deny","Action":"*","Resource":"*"}]})"},
        {"Reader", R"({"Statement":[{"Effect":"Deny","Action":"ec2:*","Resource":"*"},{"Effect":"Allow","Action":"e?2:Describe*","Resource":"*"}]})"},
    };
    for (const auto& [name, document] : inline_policies) {
        iam_call("PutUserPolicy",
                 {{"UserName", "alice"}, {"PolicyName", name}, {"PolicyDocument", document}});
    }
    // Attached after the inline policies were stored, yet expected ahead of them in the listings
    // below.
    iam_call("AttachUserPolicy",
             {{"UserName", "alice"}, {"PolicyArn", "arn:aws:iam::aws:policy/ReadOnlyAccess"}});
    const auto reply = call("ListPoliciesGrantingServiceAccess",
                            {{"Arn", alice},
                             {"ServiceNamespaces.member.1", "s3"},
                             {"ServiceNamespaces.member.2", "ec2"},
                             {"ServiceNamespaces.member.3", "sqs"},
                             {"MaxItems", "2"}});
    // Returns the policy names listed for one namespace, in reply order and each followed by a
    // space, by reading from its ServiceNamespace element to the next closing Policies tag.
    auto listed = [&](std::string_view namespace_name) {
        const auto start = reply.find("<ServiceNamespace>" + std::string(namespace_name) + "<");
        const auto end = reply.find("</Policies>", start);
        std::string names;
        // When no further name exists, find returns npos, the largest size_t, so the comparison
        // with end also stops the loop.
        for (auto at = reply.find("<PolicyName>", start); at < end;
             at = reply.find("<PolicyName>", at + 1)) {
            // 12 is the length of the opening PolicyName tag; the name runs from there to the next
            // "<".
            names += reply.substr(at + 12, reply.find('<', at + 12) - at - 12) + " ";
        }
        return names;
    };
    // NotAllS3 is absent because its NotAction covers all of s3, and Reader because its Allow
    // concerns ec2.
    EXPECT_EQ(listed("s3"), "ReadOnlyAccess Action NotGet ");
    // Both NotAction policies appear since neither excludes ec2. Reader is listed despite its own
    // Deny on ec2, so the listing looks for an Allow and does not weigh denials against it.
    EXPECT_EQ(listed("ec2"), "ReadOnlyAccess NotAllS3 NotGet Reader ");
    // The page counts namespaces, not policies: with MaxItems 2 the third one, sqs, is left for
    // the page at marker 2.
    EXPECT_EQ(reply.find("<ServiceNamespace>sqs<"), std::string::npos);
    EXPECT_NE(reply.find("<IsTruncated>true</IsTruncated><Marker>2</Marker>"), std::string::npos);
    // A managed policy carries its ARN after the type. For the inline policy below, the member
    // closes right after the type, so no ARN is written.
    EXPECT_NE(reply.find("<PolicyName>ReadOnlyAccess</PolicyName><PolicyType>Managed</PolicyType>"
                         "<PolicyArn>arn:aws:iam::aws:policy/ReadOnlyAccess</PolicyArn></member>"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find("<PolicyName>Reader</PolicyName><PolicyType>Inline</PolicyType></member>"),
              std::string::npos);
}

TEST(NamespaceMatch, AnchoredGlobIgnoringCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // "s" against "s3" and "s3" against "s33" show that the whole name has to match. "(s3)" and
    // "s." show that regular-expression characters are taken literally. "*" also matches an empty
    // name.
    for (const auto& c : {Case{"s3", "s3", true}, Case{"S3", "s3", true}, Case{"s*", "s3", true},
                          Case{"s", "s3", false}, Case{"?3", "s3", true}, Case{"s3", "s33", false},
                          Case{"(s3)", "s3", false}, Case{"s.", "s3", false},
                          Case{"*", "", true}}) {
        EXPECT_EQ(namespace_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

}  // namespace
}  // namespace quoravin::routes::iam::simulation
