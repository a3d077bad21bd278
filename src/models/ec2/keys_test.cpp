/*
 * Checks both ways of getting a key kind: the strict parse, with the whole refusal it raises, and
 * the lenient read of a public key's first word.
 */
#include "models/ec2/keys.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::models::ec2::keys {
namespace {

TEST(KeyKind, ParsesTheTwoKindsExactly) {
    EXPECT_EQ(KeyKind::parse("rsa"), KeyKind(KeyKind::rsa));
    EXPECT_EQ(KeyKind::parse("ed25519"), KeyKind(KeyKind::ed25519));
    // Wrong case, an empty text and a trailing space are all refused, so parse neither trims nor
    // folds case.
    for (const char* refused : {"RSA", "", "rsa ", "ED25519"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(test_support::refusal_of([&] { KeyKind::parse(refused); }),
                  (test_support::Refusal{"InvalidParameterValue",
                                         std::string("Value (") + refused +
                                             ") for parameter keyType is invalid. Valid values "
                                             "are rsa, ed25519.",
                                         400}));
    }
}

// White space may be ASCII or multi-byte, before or after the word. The word must match whole:
// "ssh-rsa-cert" is not taken for "ssh-rsa", and text that is empty or only white space has no
// word at all.
TEST(KeyKind, ReadsTheFirstWordOfAPublicKey) {
    const struct {
        const char* key;
        std::optional<KeyKind> kind;
    } cases[] = {
        {"ssh-rsa AAAAB3Nza user@host", KeyKind::rsa},
        {"  ssh-ed25519 AAAAC3Nz", KeyKind::ed25519},
        {"\t\r\nssh-rsa\tAAAA", KeyKind::rsa},
        {"\xC2\xA0\xE3\x80\x80ssh-ed25519\xE2\x80\xA8key", KeyKind::ed25519},  // U+00A0, U+3000
        {"ssh-rsa", KeyKind::rsa},
        {"ssh-dss AAAAB3Nza", std::nullopt},
        {"ssh-rsa-cert AAAA", std::nullopt},
        {"ssh-rsa\xC2 AAAA", std::nullopt},  // a stray lead byte belongs to the word
        {"\xC2ssh-rsa AAAA", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
    };
    // The key is printed on failure, since the loop shares one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(KeyKind::of_public_key(c.key), c.kind) << '"' << c.key << '"';
    }
}

}  // namespace
}  // namespace quoravin::models::ec2::keys
