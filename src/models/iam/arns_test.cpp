/*
 * Pins the ARN texts and their reading back as literals, so a change in the format shows up here
 * rather than in clients that stored an ARN. The first test runs the builders against full
 * expected strings; the second feeds iam_resource near misses that differ from a good ARN in one
 * respect. Both are tables, so a new case is one more row.
 */
#include "models/iam/arns.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quoravin::models::iam {
namespace {

// The second test's near misses are built around these twelve digits: one account has a digit
// more, another a digit less.
constexpr std::string_view account = "123456789012";

TEST(IamArns, EachBuilderWritesTheTextClientsHold) {
    // The rows with an empty resource or name matter too: they fix the prefixes, ending in ":" or
    // "/", that other ARNs can be matched against.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {iam_arn(account, ""), "arn:aws:iam::123456789012:"},
        {root_arn(account), "arn:aws:iam::123456789012:root"},
        {user_arn(account, "/quoravin/", "ui"), "arn:aws:iam::123456789012:user/quoravin/ui"},
        {role_arn(account, "/", "app"), "arn:aws:iam::123456789012:role/app"},
        {policy_arn(account, "/team/", "read"), "arn:aws:iam::123456789012:policy/team/read"},
        {mfa_arn(account, "/", "phone"), "arn:aws:iam::123456789012:mfa/phone"},
        {entity_arn(account, "instance-profile", "/a/", "web"),
         "arn:aws:iam::123456789012:instance-profile/a/web"},
        {aws_policy_arn("/aws-service-role/", "AmazonECSServiceRolePolicy"),
         "arn:aws:iam::aws:policy/aws-service-role/AmazonECSServiceRolePolicy"},
        {aws_policy_arn("/", ""), "arn:aws:iam::aws:policy/"},
        {oidc_provider_arn(account, "idp.example.com/realm"),
         "arn:aws:iam::123456789012:oidc-provider/idp.example.com/realm"},
        {saml_provider_arn(account, "corp"), "arn:aws:iam::123456789012:saml-provider/corp"},
        {assumed_role_arn(account, "app", "job-1"),
         "arn:aws:sts::123456789012:assumed-role/app/job-1"},
    };
    for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

TEST(IamArns, OnlyThisAccountsIamArnsHaveAResource) {
    // An empty resource and no resource are different answers: the ARN ending in the colon after
    // the account gives "", the same text without that colon gives nothing. The thirteen-digit
    // account begins with the wanted one and is refused only because a digit stands where the
    // colon must be. Colons inside the resource survive, as in "user/a:b/c".
    const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
        {"arn:aws:iam::123456789012:root", "root"},
        {"arn:aws:iam::123456789012:user/a:b/c", "user/a:b/c"},
        {"arn:aws:iam::123456789012:", ""},
        {"arn:aws:iam::210987654321:root", std::nullopt},
        {"arn:aws:iam::1234567890123:root", std::nullopt},
        {"arn:aws:iam::12345678901:root", std::nullopt},
        {"arn:aws-cn:iam::123456789012:root", std::nullopt},
        {"arn:aws:sts::123456789012:assumed-role/r/s", std::nullopt},
        {"arn:aws:iam:us-east-1:123456789012:root", std::nullopt},
        {"arn:aws:iam::123456789012", std::nullopt},
        {"xarn:aws:iam::123456789012:root", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, resource] : cases) {
        // Names the failing text, since the rows share one expectation.
        SCOPED_TRACE(text);
        EXPECT_EQ(iam_resource(text, account), resource);
    }
}

}  // namespace
}  // namespace quoravin::models::iam
