/*
 * Pins down region choice, credential pairing, endpoint URLs, address parsing and the escaping of
 * displayed text, mostly with small tables of inputs and expected results. Failure messages are
 * compared word for word, so rewording one breaks these tests. Credentials are passed straight to
 * explicit_credentials, which keeps the tests independent of the process environment.
 */
#include "console/console.hpp"

#include <gtest/gtest.h>

#include "models/failure.hpp"
#include "test_support/failure_text.hpp"

namespace quoravin::console {
namespace {

using models::socket_address::SocketAddress;
using Text = std::optional<std::string>;

// An empty list gives a configuration without regions, as the last region case needs.
models::config::Config configured(std::vector<std::string> names) {
    models::config::Config config;
    for (auto& name : names) config.regions.emplace_back(std::move(name));
    return config;
}

std::string failure_of(const std::function<void()>& call) {
    return test_support::failure_text<Failure>(call);
}

TEST(Console, InitialRegionPrefersTheFirstRequestAndNeedsItConfigured) {
    const std::string not_configured = "The selected AWS region is not configured locally";
    struct Case {
        std::vector<std::string> regions;
        Text requested, fallback;
        std::string expected;  // the region, or the failure text
    };
    // An unknown request must fail even when the fallback is configured. Empty text counts as a
    // request too, and names are compared with case, so "US-EAST-1" does not match.
    const std::vector<Case> cases = {
        {{"us-east-1", "eu-west-1"}, "eu-west-1", "us-east-1", "eu-west-1"},
        {{"us-east-1", "eu-west-1"}, "ap-south-1", "us-east-1", not_configured},
        {{"us-east-1", "eu-west-1"}, std::nullopt, "eu-west-1", "eu-west-1"},
        {{"us-east-1", "eu-west-1"}, std::nullopt, std::nullopt, "us-east-1"},
        {{"us-east-1"}, "", std::nullopt, not_configured},
        {{"us-east-1"}, "US-EAST-1", std::nullopt, not_configured},
        {{}, std::nullopt, std::nullopt, "At least one region must be configured"},
    };
    for (const auto& test : cases) {
        auto config = configured(test.regions);
        std::string got;
        try {
            got = initial_region(config, test.requested, test.fallback);
        } catch (const Failure& failure) {
            // The region and the failure text share one variable, so a case that throws when it
            // should not, or the reverse, shows up as a plain mismatch.
            got = failure.what();
        }
        EXPECT_EQ(got, test.expected)
            << test.requested.value_or("-") << " / " << test.fallback.value_or("-");
    }
}

TEST(Console, ExplicitCredentialsNeedTheWholePair) {
    const std::string incomplete =
        "incomplete credential pair: supply AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (and "
        "optional AWS_SESSION_TOKEN)";
    EXPECT_FALSE(explicit_credentials(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(explicit_credentials("", "", ""));
    auto pair = explicit_credentials("AKIAEXAMPLE", "secret", "");
    // Stops the test here if there is no pair, since the next lines dereference it.
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->access_key_id, "AKIAEXAMPLE");
    EXPECT_EQ(pair->secret_access_key, "secret");
    // An empty token beside a whole pair must become none, not an empty token.
    EXPECT_FALSE(pair->session_token);
    EXPECT_EQ(explicit_credentials("AKIAEXAMPLE", "secret", "token")->session_token, "token");
    // Each row lacks a usable half of the pair. In the second the secret is empty, which counts as
    // missing, and the token does not make up for it.
    for (auto [id, secret, token] : std::vector<std::tuple<Text, Text, Text>>{
             {"AKIAEXAMPLE", std::nullopt, std::nullopt},
             {"AKIAEXAMPLE", "", "token"},
             {std::nullopt, "secret", std::nullopt},
             {std::nullopt, std::nullopt, "token"},
         })
        EXPECT_EQ(failure_of([&] { explicit_credentials(id, secret, token); }), incomplete);
}

TEST(Console, EndpointTurnsUnspecifiedAddressesIntoLoopback) {
    // The first two rows are rewritten within their own family with the port kept; the last two
    // are specific addresses and pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0.0.0.0:4566", "http://127.0.0.1:4566"},
        {"[::]:4566", "http://[::1]:4566"},
        {"10.0.0.5:80", "http://10.0.0.5:80"},
        {"[fe80::1]:8080", "http://[fe80::1]:8080"},
    };
    for (const auto& [listen, expected] : cases) {
        auto address = SocketAddress::parse(listen);
        ASSERT_TRUE(address) << listen;
        EXPECT_EQ(endpoint(*address), expected);
    }
}

TEST(Console, SocketAddressesAreIpLiteralsWithAPort) {
    // Ports 0 and 65535 are the ends of the accepted range; 65536 below is one too many.
    for (const char* good : {"127.0.0.1:4566", "0.0.0.0:0", "[::1]:65535", "[::ffff:1.2.3.4]:1"})
        EXPECT_TRUE(SocketAddress::parse(good)) << good;
    // Also refused are host names, a missing port, signs, spaces, an octet with a leading zero,
    // and IPv6 without brackets or without the colon after them.
    for (const char* bad :
         {"localhost:4566", "127.0.0.1", "127.0.0.1:65536", "127.0.0.1:+80", "127.0.0.1:-1",
          "::1:80", "[::1]", "[::1]80", "127.0.0.01:80", " 127.0.0.1:80", "127.0.0.1: 80", ""})
        EXPECT_FALSE(SocketAddress::parse(bad)) << bad;
}

TEST(Console, SafeEscapesControlAndBidiCharactersAndTruncates) {
    // Only the escape character is replaced. The rest of the colour sequence stays as harmless
    // plain text.
    EXPECT_EQ(safe("\x1b[31mred"), "\\u{1b}[31mred");
    EXPECT_EQ(safe("a\tb\nc\x7f"), "a\\u{9}b\\u{a}c\\u{7f}");
    EXPECT_EQ(safe("\u202Eevil\u2069 \u00e9"), "\\u{202e}evil\\u{2069} \u00e9");
    // Text exactly at the limit must come back whole, without the truncation mark.
    std::string exact(8192, 'x');
    EXPECT_EQ(safe(exact), exact);
    // The limit counts characters, not bytes.
    std::string wide;
    for (int i = 0; i < 8193; ++i) wide += "\u00e9";
    auto shown = safe(wide);
    // Each "é" takes 2 bytes, so 8193 characters are 16386 bytes; the first 8192 characters, 16384
    // bytes, remain before the mark.
    EXPECT_EQ(shown, wide.substr(0, 2 * 8192) + "\u2026 [truncated]");
}

}  // namespace
}  // namespace quoravin::console
