// An image reference splits into its name and its tag or digest without taking a registry port
// for a tag; the account's registry is named by AWS's private-registry host names and by the
// local registry's port under either loopback name, and by nothing else.
#include "models/ecr/reference.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::models::ecr {
namespace {

// The digest holds a colon of its own, so rows that use it also show that a colon after "@" does
// not split the text a second time.
const std::string reference_digest = "sha256:" + std::string(64, 'e');

// Precedence shows in "a:b/c@d:e", cut at "@" into "a:b/c" and "@d:e". Without an "@", only colons
// after the last "/" count, which is why "localhost:5000/team/app" keeps its port in the name. The
// first such separator wins: "app:1:2" gives ":1:2" and "a@b@c" gives "@b@c".
TEST(EcrSplitSuffix, AtWinsThenColonOfTheLastComponent) {
    const struct {
        std::string text;
        std::string name;
        // The suffix keeps its separator, so name and suffix joined give the text back, and "app:"
        // (suffix ":") stays distinct from "app" (no suffix).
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

// Flattens the optional result into one string, so a table row states the whole outcome. An empty
// suffix still leaves its bar: a local "app" without a tag reads
// "123456789012|eu-west-1|app||local".
std::string shown(const std::optional<EcrReference>& reference) {
    // This test must come first, since the lines below dereference the optional.
    if (!reference) return "none";
    return reference->account.as_str() + "|" + reference->region.name() + "|" +
           reference->repository + "|" + reference->suffix + (reference->local ? "|local" : "");
}

// On the local registry's port 5000 of the account 123456789012.
const AccountRegistry registry{account::AccountId("123456789012"), 5000};

std::string reference_shown(std::string_view uri) { return shown(registry.reference(uri)); }

// The account and region come from the host name, not from `registry`: the row for 210987654321
// keeps that account, and its port 5000 does not make it local. A port that is present must be a
// whole number from 1 to 65535, so ":", ":0", ":65536" and ":44x" give none.
TEST(EcrReference, OnlyPrivateRegistryHostsOfTwelveDigitAccounts) {
    // Shared by the accepted rows; the rejected ones spell out their host because the deviation
    // lies there.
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
        // A port does not change which host is named.
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com:443/app", "123456789012|eu-west-1|app|"},
        {"210987654321.dkr.ecr.eu-west-1.amazonaws.com:5000/app:1", "210987654321|eu-west-1|app|:1"},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com:/app", "none"},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com:0/app", "none"},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com:65536/app", "none"},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com:44x/app", "none"},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com", "none"},
        {".amazonaws.com/app", "none"},
        {"nginx:latest", "none"},
        {"public.ecr.aws/team/app", "none"},
        {"", "none"},
    };
    // EXPECT_EQ carries on after a failure, so one run reports every failing row, each named by
    // its URI.
    for (const auto& c : cases) EXPECT_EQ(reference_shown(c.uri), c.expected) << c.uri;
}

// A local URI names no account, so the registry's own is filled in. The first path component is
// the region and the rest the repository: "localhost:5000/app:1" has too few components, and
// "//app:1" has an empty region. Port 50000 shows that the port is compared whole, not as a
// prefix.
TEST(EcrReference, LocalRegistryReferencesOnItsOwnPortUnderEitherLoopbackName) {
    const struct {
        std::string uri;
        std::string expected;
    } cases[] = {
        {"localhost:5000/eu-west-1/team/app:stable", "123456789012|eu-west-1|team/app|:stable|local"},
        {"localhost:5000/eu-west-1/team/app@" + reference_digest,
         "123456789012|eu-west-1|team/app|@" + reference_digest + "|local"},
        {"localhost:5000/eu-west-1/app", "123456789012|eu-west-1|app||local"},
        {"127.0.0.1:5000/eu-west-1/team/app:stable", "123456789012|eu-west-1|team/app|:stable|local"},
        {"127.0.0.1:5000/eu-west-1/app@" + reference_digest,
         "123456789012|eu-west-1|app|@" + reference_digest + "|local"},
        {"localhost:5001/eu-west-1/app:1", "none"},
        {"localhost:50000/eu-west-1/app:1", "none"},
        {"127.0.0.1:5001/eu-west-1/app:1", "none"},
        {"127.0.0.2:5000/eu-west-1/app:1", "none"},
        {"localhost/eu-west-1/app:1", "none"},
        {"localhost:/eu-west-1/app:1", "none"},
        {"localhost:5000/app:1", "none"},
        {"localhost:5000//app:1", "none"},
        {"", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(reference_shown(c.uri), c.expected) << c.uri;
}

}  // namespace
}  // namespace quoravin::models::ecr
