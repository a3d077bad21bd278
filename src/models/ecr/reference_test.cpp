// An image reference splits into its name and its tag or digest without taking a registry port
// for a tag; only AWS's private-registry host names make an ECR image URI.
#include "models/ecr/reference.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::models::ecr {
namespace {

const std::string reference_digest = "sha256:" + std::string(64, 'e');

TEST(EcrSplitSuffix, AtWinsThenColonOfTheLastComponent) {
    const struct {
        std::string text;
        std::string name;
        std::string suffix;
    } cases[] = {
        {"team/app:1.0", "team/app", ":1.0"},
        {"team/app@" + reference_digest, "team/app", "@" + reference_digest},
        {"team/app", "team/app", ""},
        {"localhost:5000/team/app", "localhost:5000/team/app", ""},
        {"localhost:5000/team/app:v1", "localhost:5000/team/app", ":v1"},
        {"localhost:5000/app@" + reference_digest, "localhost:5000/app", "@" + reference_digest},
        {"app:1:2", "app", ":1:2"},
        {"a@b@c", "a", "@b@c"},
        {"a:b/c@d:e", "a:b/c", "@d:e"},
        {"app:", "app", ":"},
        {"@x", "", "@x"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto parts = split_suffix(c.text);
        EXPECT_EQ(parts.first, c.name) << c.text;
        EXPECT_EQ(parts.second, c.suffix) << c.text;
    }
}

std::string shown(const std::optional<EcrReference>& reference) {
    if (!reference) return "none";
    return reference->account.as_str() + "|" + reference->region.name() + "|" +
           reference->repository + "|" + reference->suffix;
}

std::string reference_shown(std::string_view uri) { return shown(EcrReference::parse(uri)); }

TEST(EcrReference, OnlyPrivateRegistryHostsOfTwelveDigitAccounts) {
    const std::string host = "123456789012.dkr.ecr.eu-west-1.amazonaws.com";
    const struct {
        std::string uri;
        std::string expected;
    } cases[] = {
        {host + "/team/app:stable", "123456789012|eu-west-1|team/app|:stable"},
        {host + "/team/app@" + reference_digest,
         "123456789012|eu-west-1|team/app|@" + reference_digest},
        {host + "/team/app", "123456789012|eu-west-1|team/app|"},
        // The repository is not checked here; the region label is taken as it stands.
        {host + "/Team//App", "123456789012|eu-west-1|Team//App|"},
        {host + "/", "123456789012|eu-west-1||"},
        {"000000000000.dkr.ecr.moon-1.amazonaws.com/x:1", "000000000000|moon-1|x|:1"},
        {"12345678901.dkr.ecr.eu-west-1.amazonaws.com/app", "none"},
        {"1234567890123.dkr.ecr.eu-west-1.amazonaws.com/app", "none"},
        {"12345678901a.dkr.ecr.eu-west-1.amazonaws.com/app", "none"},
        {"x.123456789012.dkr.ecr.eu-west-1.amazonaws.com/app", "none"},
        {"123456789012.dkr.ecr.eu-west-1.x.amazonaws.com/app", "none"},
        {"123456789012.dkr.ecr.amazonaws.com/app", "none"},
        {"123456789012.ecr.dkr.eu-west-1.amazonaws.com/app", "none"},
        {"123456789012.DKR.ecr.eu-west-1.amazonaws.com/app", "none"},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com.cn/app", "none"},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com:443/app", "none"},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com", "none"},
        {".amazonaws.com/app", "none"},
        {"localhost:5000/eu-west-1/team/app:stable", "none"},
        {"nginx:latest", "none"},
        {"public.ecr.aws/team/app", "none"},
        {"", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(reference_shown(c.uri), c.expected) << c.uri;
}

TEST(EcrReference, LocalRegistryReferencesOnItsOwnPortOnly) {
    const account::AccountId account("123456789012");
    const struct {
        std::string uri;
        std::string expected;
    } cases[] = {
        {"localhost:5000/eu-west-1/team/app:stable", "123456789012|eu-west-1|team/app|:stable"},
        {"localhost:5000/eu-west-1/team/app@" + reference_digest,
         "123456789012|eu-west-1|team/app|@" + reference_digest},
        {"localhost:5000/eu-west-1/app", "123456789012|eu-west-1|app|"},
        {"localhost:5001/eu-west-1/app:1", "none"},
        {"localhost:50000/eu-west-1/app:1", "none"},
        {"127.0.0.1:5000/eu-west-1/app:1", "none"},
        {"localhost:5000/app:1", "none"},
        {"localhost:5000//app:1", "none"},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com/app:1", "none"},
        {"", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(EcrReference::parse_local(c.uri, 5000, account)), c.expected) << c.uri;
    }
}

}  // namespace
}  // namespace quoravin::models::ecr
