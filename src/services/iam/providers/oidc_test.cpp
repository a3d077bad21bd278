/*
 * Checks the three OIDC validators directly, without a catalog or directory. Accepted input must
 * pass without a throw, and for URLs must give the expected issuer; refused input is caught by
 * error_of and compared by message, with the code and status where the test looks at them. Many
 * cases sit right at a limit or break two rules at once, which fixes the order of the checks as
 * well as the rules.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support/error_of.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::services::iam::providers {
namespace {

using test_support::error_of;

// Shared by every URL that parses but breaks an issuer rule; the rows with "Invalid OIDC URL" are
// those that fail to parse.
constexpr const char* issuer_rule =
    "OIDC URL must use HTTPS without credentials, port, query or fragment";

// Each URL: the normalised issuer, or the message it is refused with.
TEST(OidcUrl, NormalisesAndRefusesAsTheIssuerRulesSay) {
    const std::string long_path = "https://x.com/" + std::string(255 - 14, 'a');
    // Some accepted rows show how far normalising goes: "%2e%2E" counts as "..", so "/a/%2e%2E/b"
    // becomes "/b"; "%7e" stays as written while "{" turns into "%7B"; and the host "0x7f.1" is
    // read as an IPv4 address. The last rows do not parse, for instance because port 65536 is
    // above 65535 or an IPv4 host has five parts.
    const struct {
        std::string url;
        std::string expected;
        bool accepted;
    } cases[] = {
        {"https://Token.Example.COM/", "token.example.com", true},
        {"https://token.example.com", "token.example.com", true},
        {"HTTPS://token.example.com", "token.example.com", true},
        {"https://x.com/a/b/", "x.com/a/b/", true},
        {"https://x.com/a/./b/../c", "x.com/a/c", true},
        {"https://x.com/a/%2e%2E/b", "x.com/b", true},
        {"https:\\\\x.com\\a", "x.com/a", true},
        {"https://b\xC3\xBC" "cher.example/", "xn--bcher-kva.example", true},
        {"https://0x7f.1/", "127.0.0.1", true},
        {"https://x.com/%7e{", "x.com/%7e%7B", true},
        {long_path, long_path.substr(8), true},
        {long_path + "a", issuer_rule, false},
        {"https://x.com:443", issuer_rule, false},
        {"HTTPS://x.com:443/", issuer_rule, false},
        {"https://x.com:8443/", issuer_rule, false},
        {"https://u@x.com", issuer_rule, false},
        {"https://@x.com", issuer_rule, false},
        {"https://u:p@x.com", issuer_rule, false},
        {"https://[::1]/", issuer_rule, false},
        {"http://x.com", issuer_rule, false},
        {"wss://x.com", issuer_rule, false},
        {"https://x.com/?", issuer_rule, false},
        {"https://x.com/#", issuer_rule, false},
        {"https://x.com/a b", issuer_rule, false},
        {" https://x.com", issuer_rule, false},
        {"https://x.com/ ", issuer_rule, false},
        {"https://x.com/\ta", issuer_rule, false},
        {"https://x.c\nom/", issuer_rule, false},
        {"https://x.com/\x7f", issuer_rule, false},
        {"mailto:someone@x.com", issuer_rule, false},
        {"", "Invalid OIDC URL", false},
        {"x.com", "Invalid OIDC URL", false},
        {"https://a b.com/", "Invalid OIDC URL", false},
        {"https://", "Invalid OIDC URL", false},
        {"https://x.com:65536/", "Invalid OIDC URL", false},
        {"https://1.2.3.4.5/", "Invalid OIDC URL", false},
    };
    for (const auto& c : cases) {
        // Adds the URL to any failure message, since all rows share the same expectations.
        SCOPED_TRACE(c.url);
        if (c.accepted) {
            EXPECT_EQ(validate_url(c.url), c.expected);
        } else {
            const auto error = error_of([&] { validate_url(c.url); });
            EXPECT_EQ(error.code, "InvalidInput");
            // For a refused row `expected` holds the message, not an issuer.
            EXPECT_EQ(error.message, c.expected);
            EXPECT_EQ(error.status, 400);
        }
    }
}

TEST(OidcClients, CountsFirstThenEachIdThenRepeats) {
    std::vector<std::string> hundred;
    // Exactly 100 different IDs, the most that is allowed.
    for (int i = 0; i < 100; ++i) hundred.push_back("c" + std::to_string(i));
    EXPECT_NO_THROW(validate_clients(hundred));
    EXPECT_NO_THROW(validate_clients({}));
    auto too_many = hundred;
    too_many.push_back("");  // invalid too: the count decides
    // One character in two bytes, so the 255 repeats below are 510 bytes long and show that
    // characters are counted.
    const std::string e_acute = "\xC3\xA9";
    std::string long_id;
    for (int i = 0; i < 255; ++i) long_id += e_acute;
    // "Sts" and "sts" stand together because repeats are found by exact case.
    EXPECT_NO_THROW(validate_clients({long_id, "Sts", "sts"}));
    // The third row has 256 characters, one too many. In the fourth the literal is split after
    // "\x01" because "b" would otherwise be read as another digit of the escape.
    const struct {
        std::vector<std::string> clients;
        const char* code;
        const char* message;
    } cases[] = {
        {too_many, "LimitExceeded", "OIDC client ID limit exceeded"},
        {{""}, "InvalidInput", "Invalid OIDC client ID"},
        {{long_id + "a"}, "InvalidInput", "Invalid OIDC client ID"},
        {{std::string("a\x01" "b")}, "InvalidInput", "Invalid OIDC client ID"},
        {{"a", "b", "a"}, "InvalidInput", "Duplicate OIDC client ID"},
    };
    for (const auto& c : cases) {
        const auto error = error_of([&] { validate_clients(c.clients); });
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
    }
    // These are the three control characters an ID may contain.
    EXPECT_NO_THROW(validate_clients({"tab\there", "lines\r\n"}));
}

TEST(OidcThumbprints, OneToFiveOfFortyHexDigits) {
    const std::string good(40, 'a');
    // Covers lower case, upper case and a mix of both with decimal digits, each 40 long.
    EXPECT_NO_THROW(validate_thumbprints({good, std::string(40, 'F'), "0123456789abcdefABCDEF0123456789abcdefAB"}));
    // An empty list has its own message, apart from the one for malformed lists.
    EXPECT_EQ(error_of([] { validate_thumbprints({}); }).message,
              "Explicit ThumbprintList is required; automatic certificate retrieval is unsupported");
    // One digit short, one digit long, a letter outside a to f at the right length, and six
    // thumbprints that are each valid, so only their number can be at fault.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {std::string(39, 'a')},
             {std::string(41, 'a')},
             {std::string(39, 'a') + "g"},
             {good, good, good, good, good, good}}) {
        EXPECT_EQ(error_of([&] { validate_thumbprints(bad); }).message,
                  "OIDC providers require one to five 40-character SHA-1 thumbprints");
    }
}

}  // namespace
}  // namespace quoravin::services::iam::providers
