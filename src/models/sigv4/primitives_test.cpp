/*
 * Pins the signing primitives to known results: a published signing key, tables of encodings and
 * paths, and exact epoch seconds. Whether a key came from the cache cannot be seen from outside,
 * so each returned key is compared with one derived step by step in the test itself. Refusals are
 * checked in their own form, an exception for hexadecimal and an empty optional for times.
 */
#include "models/sigv4/primitives.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quoravin::models::sigv4 {
namespace {

TEST(SignaturePrimitives, SigningKeyOfThePublishedExample) {
    EXPECT_EQ(hex(signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20150830", "us-east-1",
                              "iam")),
              "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
}

// Keys are kept per thread for the last few scopes: whatever the order of asking, each secret
// and scope gets its own key, as the chain of keyed digests derives it.
TEST(SignaturePrimitives, SigningKeysStayTrueWhenKeptAndReplaced) {
    // One secret is a prefix of another and one region contains the newline that ends scope parts,
    // so a lookup matching only part of the text would return the wrong key.
    const std::string secrets[] = {"secret-one", "secret-two", "secret-one-longer"};
    const std::string dates[] = {"20150830", "20150831"};
    const std::string regions[] = {"us-east-1", "eu-west-1", "us-east-1\nx"};
    auto derived = [](const std::string& secret, const std::string& date,
                      const std::string& region) {
        auto key = hmac("AWS4" + secret, date);
        key = hmac(key, region);
        key = hmac(key, "sts");
        return hmac(key, "aws4_request");
    };
    // Three secrets, two dates and three regions make 18 combinations, more than the four keys
    // kept, so in later rounds the first request for each finds its slot overwritten and derives
    // again.
    for (int round = 0; round < 3; ++round) {
        for (const auto& secret : secrets) {
            for (const auto& date : dates) {
                for (const auto& region : regions) {
                    ASSERT_EQ(hex(signing_key(secret, date, region, "sts")),
                              hex(derived(secret, date, region)))
                        << secret << " " << date << " " << region;
                    // Asked again at once, so this answer comes from the entry the call above left
                    // in the cache.
                    ASSERT_EQ(hex(signing_key(secret, date, region, "sts")),
                              hex(derived(secret, date, region)));
                }
            }
        }
    }
    // A region and service split elsewhere is another scope.
    EXPECT_NE(hex(signing_key("s", "20150830", "us-east-1", "sts")),
              hex(signing_key("s", "20150830", "us-east-1s", "ts")));
}

TEST(SignaturePrimitives, DecodeHex) {
    std::string valid(64, 'a');
    // Mixed case on purpose: the first two digits, "aF", must decode to 0xaf.
    valid[1] = 'F';
    EXPECT_EQ(decode_hex(valid)[0], 0xaf);
    std::string not_hex(64, 'a');
    // The bad digit belongs to the last byte, so checking only the start of the text would miss
    // it.
    not_hex[62] = 'g';
    const std::vector<std::string> bad_texts = {std::string(63, 'a'), std::string(65, 'a'), not_hex,
                                                ""};
    for (const auto& bad : bad_texts) {
        SCOPED_TRACE(bad);
        try {
            decode_hex(bad);
            // Reached only when decode_hex returns instead of throwing; it records the failure and
            // lets the remaining texts run.
            ADD_FAILURE() << "accepted";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "IncompleteSignature");
            EXPECT_EQ(error.status, 403);
        }
    }
}

TEST(SignaturePrimitives, Encode) {
    const std::tuple<std::string, bool, std::string> cases[] = {
        {"AZaz09-_.~", false, "AZaz09-_.~"},
        {"a b/c%", false, "a%20b%2Fc%25"},
        {"a b/c%", true, "a%20b/c%25"},
        {"\xC3\xA9+*", false, "%C3%A9%2B%2A"},
    };
    for (const auto& [input, keep, want] : cases) EXPECT_EQ(encode(input, keep), want) << input;
}

TEST(SignaturePrimitives, Normalize) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "/"},          {"/", "/"},        {"/a/./b/../c/", "/a/c/"},
        {"//a//b", "/a/b"}, {"/../..", "/"},   {"/a/..", "/"},
        {"/a/../", "/"},    {"a/b/", "/a/b/"}, {"/%20x", "/%20x"},
    };
    for (const auto& [input, want] : cases) EXPECT_EQ(normalize(input), want) << input;
}

TEST(SignaturePrimitives, ParseTimeAndElapsed) {
    auto at = parse_time("20260314T150926Z");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->time_since_epoch().count(), 1773500966);
    // In order: no final Z, the dashed form, 30 February, hour 24, second 60, a letter among the
    // digits, and empty text.
    for (auto bad : {"20260314T150926", "2026-03-14T15:09:26Z", "20260230T000000Z",
                     "20260314T240000Z", "20260314T150960Z", "2026031AT150926Z", ""}) {
        EXPECT_FALSE(parse_time(bad)) << bad;
    }
    // Far years stay in range; elapsed truncates toward zero.
    ASSERT_TRUE(parse_time("99991231T235959Z"));
    // Instant{} is the epoch, so the difference is the full span to year 9999, which 64-bit
    // nanoseconds cannot hold.
    EXPECT_LT(elapsed_seconds(Instant{}, *parse_time("99991231T235959Z")), 0);
    // now is 100.999 s: less 99 it is 1.999, cut to 1; less 101 it is -0.001, cut to 0 and not -1.
    auto now = Instant(std::chrono::seconds(100)) + std::chrono::milliseconds(999);
    EXPECT_EQ(elapsed_seconds(now, std::chrono::sys_seconds(std::chrono::seconds(99))), 1);
    EXPECT_EQ(elapsed_seconds(now, std::chrono::sys_seconds(std::chrono::seconds(101))), 0);
}

}  // namespace
}  // namespace quoravin::models::sigv4
