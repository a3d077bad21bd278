/*
 * Sends role actions through the stored endpoint and compares the XML or the error message with
 * fixed text. The fixture provides call(), which runs an action with its parameters, and
 * directory, the store behind it, which the tests also read and change directly. Each test first
 * creates the role "app", because later calls refer to it by name. One test covers the node
 * builders, one the order in which parameters are read, and one the inline and attached policies.
 */
#include "routes/iam/roles/roles.hpp"
#include "routes/iam/role_nodes.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "test_support/iam_routes.hpp"
#include "services/iam/directory.hpp"
#include "test_support/rendered_nodes.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/roles/component.hpp"

namespace quoravin::routes::iam {
namespace {

using models::request::Pairs;
using test_support::error_of;

constexpr const char* role_trust =
    R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole","Principal":{"Service":"ec2.amazonaws.com"}}})";
// Attached below without being planted first, unlike the account's own policy, so the store must
// already know it.
constexpr const char* read_only = "arn:aws:iam::aws:policy/ReadOnlyAccess";

using test_support::rendered;

using RoleRoutesTest = route_tests::StoredEndpoint;

// Checks role_node and rich_role_node against the same expected text, then repeats the richer form
// with the optional values removed.
TEST_F(RoleRoutesTest, ARoleNodeAsRepliesWriteIt) {
    const auto created = call("CreateRole", {{"RoleName", "app"},
                                             {"Path", "/svc/"},
                                             {"AssumeRolePolicyDocument", role_trust},
                                             {"Description", "d<&>"},
                                             {"MaxSessionDuration", "7200"},
                                             {"Tags.member.1.Key", "team"},
                                             {"Tags.member.1.Value", "a"},
                                             {"PermissionsBoundary", read_only}});
    (void)created;
    // A copy, so the changes below affect what is rendered and not the stored role.
    models::iam::Role role = directory->roles().role("app");
    role.assume_role_policy = "{ }";  // the node renders whatever is stored
    // Left without its closing tag, so that one expectation can close it at once and the other can
    // first add the richer elements. The exact RoleId and CreateDate depend on the fixture giving
    // repeatable ids and a fixed time. The description shows XML escaping, d<&> becoming
    // d&lt;&amp;&gt;, while the policy shows percent-encoding.
    const std::string golden =
        "<Role><Path>/svc/</Path><RoleName>app</RoleName><RoleId>AROA00000000000000001</RoleId>"
        "<Arn>arn:aws:iam::123456789012:role/svc/app</Arn>"
        "<CreateDate>2026-03-14T15:09:26.250+00:00</CreateDate>"
        "<AssumeRolePolicyDocument>%7B%20%7D</AssumeRolePolicyDocument>"
        "<Description>d&lt;&amp;&gt;</Description><MaxSessionDuration>7200</MaxSessionDuration>"
        "<Tags><member><Key>team</Key><Value>a</Value></member></Tags>";
    EXPECT_EQ(role_node("Role", role).render(), golden + "</Role>");
    EXPECT_EQ(rich_role_node("Role", {role, read_only}).render(),
              golden +
                  "<RoleLastUsed></RoleLastUsed><PermissionsBoundary>"
                  "<PermissionsBoundaryType>Policy</PermissionsBoundaryType>"
                  "<PermissionsBoundaryArn>arn:aws:iam::aws:policy/ReadOnlyAccess"
                  "</PermissionsBoundaryArn></PermissionsBoundary></Role>");
    // Unsetting the description and emptying the tags shows the difference between them: the first
    // loses its element, the second keeps an empty one.
    role.description.reset();
    role.tags.clear();
    const auto plain = rich_role_node("member", {role, std::nullopt}).render();
    EXPECT_EQ(plain.find("<Description>"), std::string::npos);
    // The closing member tag directly after RoleLastUsed also proves that no PermissionsBoundary
    // was written.
    EXPECT_NE(plain.find("<Tags></Tags><RoleLastUsed></RoleLastUsed></member>"), std::string::npos);
}

// The order of reads is visible from outside: when several parameters are absent or bad, the
// message names the one that was read first. Reordering lines in a handler therefore fails here.
TEST_F(RoleRoutesTest, ParametersAreReadInTheirOrder) {
    call("CreateRole", {{"RoleName", "app"}, {"AssumeRolePolicyDocument", role_trust}});
    // Runs the action and returns the message of the error it raises, so it fits only calls that
    // are expected to fail.
    const auto missing = [&](std::string_view action, Pairs pairs) {
        return error_of([&] { call(action, std::move(pairs)); }).message;
    };
    const std::string prefix = "The request must contain the parameter ";
    EXPECT_EQ(missing("UpdateAssumeRolePolicy", {}), prefix + "PolicyDocument");
    EXPECT_EQ(missing("UpdateRoleDescription", {}), prefix + "Description");
    EXPECT_EQ(missing("GetRolePolicy", {}), prefix + "RoleName");
    // The name alone gets past the first read, which moves the failure on to the trust policy; the
    // next case supplies that too and reaches the duration.
    EXPECT_EQ(missing("CreateRole", {{"RoleName", "x"}}), prefix + "AssumeRolePolicyDocument");
    EXPECT_EQ(missing("CreateRole", {{"RoleName", "x"},
                                     {"AssumeRolePolicyDocument", role_trust},
                                     {"MaxSessionDuration", "1h"}}),
              "Invalid value for parameter MaxSessionDuration: 1h");
    // ListRoles checks its prefix before its MaxItems.
    EXPECT_EQ(missing("ListRoles", {{"PathPrefix", "/a"}, {"MaxItems", "abc"}}),
              "Invalid IAM path");
    // Without a PathPrefix the default "/" passes, so this time MaxItems is what fails.
    EXPECT_EQ(missing("ListRoles", {{"MaxItems", "abc"}}),
              "Invalid value for parameter MaxItems: abc");

    // The two update actions differ in their reply: the description form returns one Role node,
    // the general form returns nothing.
    const auto described =
        call("UpdateRoleDescription", {{"RoleName", "app"}, {"Description", "new"}});
    ASSERT_EQ(described.size(), 1u);
    EXPECT_NE(described[0].render().find("<Description>new</Description>"), std::string::npos);
    EXPECT_TRUE(call("UpdateRole", {{"RoleName", "app"}, {"MaxSessionDuration", "3600"}}).empty());
}

TEST_F(RoleRoutesTest, AttachedPoliciesAreListedByArnUnderThePrefix) {
    call("CreateRole", {{"RoleName", "app"}, {"AssumeRolePolicyDocument", role_trust}});
    // Writes the policy straight into the state instead of going through an action. The key must
    // be the ARN, since attachments refer to policies by it and the erase below uses it as well.
    test_support::plant(*directory, [](services::iam::catalog::IamState& state) {
        models::iam::ManagedPolicy policy;
        policy.name = "Mine";
        policy.arn = "arn:aws:iam::123456789012:policy/team/Mine";
        policy.path = "/team/";
        policy.document = R"({"Statement":{"Effect":"Allow","Action":"*","Resource":"*"}})";
        state.policies.put(policy.arn, policy);
    });
    // Attached in an order other than the expected one, so the listing has to sort. By ARN,
    // "123456789012" comes before "aws" because digits precede letters, and "ReadOnlyAccess" comes
    // before "service-role" because capitals precede small letters.
    for (const char* arn : {"arn:aws:iam::aws:policy/service-role/AWSLambdaRole", read_only,
                            "arn:aws:iam::123456789012:policy/team/Mine"}) {
        call("AttachRolePolicy", {{"RoleName", "app"}, {"PolicyArn", arn}});
    }
    EXPECT_EQ(rendered(call("ListAttachedRolePolicies", {{"RoleName", "app"}})),
              "<AttachedPolicies>"
              "<member><PolicyName>Mine</PolicyName>"
              "<PolicyArn>arn:aws:iam::123456789012:policy/team/Mine</PolicyArn></member>"
              "<member><PolicyName>ReadOnlyAccess</PolicyName>"
              "<PolicyArn>arn:aws:iam::aws:policy/ReadOnlyAccess</PolicyArn></member>"
              "<member><PolicyName>AWSLambdaRole</PolicyName>"
              "<PolicyArn>arn:aws:iam::aws:policy/service-role/AWSLambdaRole</PolicyArn></member>"
              "</AttachedPolicies><IsTruncated>false</IsTruncated>");
    // The prefix is compared with the path inside the ARN, so the policy under /service-role/
    // stays while those at / and /team/ drop out.
    EXPECT_EQ(rendered(call("ListAttachedRolePolicies",
                            {{"RoleName", "app"}, {"PathPrefix", "/service-role/"}})),
              "<AttachedPolicies><member><PolicyName>AWSLambdaRole</PolicyName>"
              "<PolicyArn>arn:aws:iam::aws:policy/service-role/AWSLambdaRole</PolicyArn></member>"
              "</AttachedPolicies><IsTruncated>false</IsTruncated>");

    // A stale attachment is skipped.
    test_support::plant(*directory, [](services::iam::catalog::IamState& state) {
        // Removes the policy but not the attachment, so the role still lists three ARNs of which
        // two can be resolved.
        state.policies.erase("arn:aws:iam::123456789012:policy/team/Mine");
    });
    const auto pairs =
        directory->roles().attached_policies_under(directory->roles().role("app").attached, "/");
    ASSERT_EQ(pairs.size(), 2u);
    // With Mine gone, ReadOnlyAccess moves up to the front, which shows that the remaining pairs
    // keep their order.
    EXPECT_EQ(pairs[0].second, read_only);

    // Stored as b and then a, so the expected a, b proves that the names are listed in sorted
    // order and not in order of arrival.
    call("PutRolePolicy", {{"RoleName", "app"},
                           {"PolicyName", "b"},
                           {"PolicyDocument",
                            R"({"Statement":{"Effect":"Allow","Action":"s3:*","Resource":"*"}})"}});
    call("PutRolePolicy", {{"RoleName", "app"},
                           {"PolicyName", "a"},
                           {"PolicyDocument",
                            R"({"Statement":{"Effect":"Allow","Action":"s3:*","Resource":"*"}})"}});
    EXPECT_EQ(rendered(call("ListRolePolicies", {{"RoleName", "app"}})),
              "<PolicyNames><member>a</member><member>b</member></PolicyNames>"
              "<IsTruncated>false</IsTruncated>");
    // Quotes, colons, commas, braces and the asterisk are all encoded; the asterisk becomes %2A.
    EXPECT_EQ(rendered(call("GetRolePolicy", {{"RoleName", "app"}, {"PolicyName", "a"}})),
              "<RoleName>app</RoleName><PolicyName>a</PolicyName><PolicyDocument>"
              "%7B%22Statement%22%3A%7B%22Effect%22%3A%22Allow%22%2C%22Action%22%3A%22s3%3A%2A"
              "%22%2C%22Resource%22%3A%22%2A%22%7D%7D</PolicyDocument>");
}

}  // namespace
}  // namespace quoravin::routes::iam
