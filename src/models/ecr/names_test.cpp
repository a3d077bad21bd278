// Repository names, image tags, digests and the settings of a repository are accepted exactly
// when AWS accepts them, and refused with AWS's member and constraint.
#include "models/ecr/names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "models/ecr/digest.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::models::ecr {
namespace {

using test_support::outcome_line;
using test_support::Refusal;
using test_support::refusal_of;
using test_support::Written;

// Refusals are written out as the bare message, so the name, tag and digest tables below expect
// the sentence without the code in front of it.
const Written invalid_parameter{"{message}", "", "InvalidParameterException", 400};

// The constraint quotes the expression and the message quotes the constraint, so the text ends in
// two single quotes.
const std::string name_pattern =
    "Invalid parameter at 'repositoryName' failed to satisfy constraint: 'must satisfy regular "
    "expression '(?:[a-z0-9]+(?:[._-][a-z0-9]+)*/)*[a-z0-9]+(?:[._-][a-z0-9]+)*''";
const std::string name_length =
    "Invalid parameter at 'repositoryName' failed to satisfy constraint: 'Member must have "
    "length between 2 and 256'";

// Both ends of the length range are tried: 2 and 256 bytes pass, 1 and 257 fail. A lone "A" and
// 257 slashes break the pattern too, yet the length message is expected, which pins the order of
// the checks. The NUL row needs its explicit size of 3: from the literal alone the string would
// stop at "a" and get the length message instead.
TEST(EcrRepositoryName, LengthFirstThenEachComponent) {
    const struct {
        std::string text;
        std::string expected;  // the name itself when it passes
    } cases[] = {
        {"ab", "ab"},
        {std::string(256, 'a'), std::string(256, 'a')},
        {"team/app", "team/app"},
        {"a.b-c_d/e", "a.b-c_d/e"},
        {"a/b/c0/d-9", "a/b/c0/d-9"},
        // The length is checked first, also when the pattern fails too.
        {"a", name_length},
        {"A", name_length},
        {"", name_length},
        {std::string(257, 'a'), name_length},
        {std::string(257, '/'), name_length},
        {"team/App", name_pattern},
        {"AB", name_pattern},
        {"team//app", name_pattern},
        {"team/app/", name_pattern},
        {"/ab", name_pattern},
        {"team/.app", name_pattern},
        {"-ab", name_pattern},
        {"ab-", name_pattern},
        {"a..b", name_pattern},
        {"a_-b", name_pattern},
        {"a b", name_pattern},
        {"caf\xc3\xa9", name_pattern},
        {std::string("a\0b", 3), name_pattern},
        {"team:app", name_pattern},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            outcome_line([&] { return RepositoryName::parse(c.text).as_str(); }, invalid_parameter),
            c.expected)
            << c.text;
    }
}

// Length and characters share one message, so no order between the checks shows here. 300 bytes
// pass and 301 do not; ".hidden" and "-x" begin with characters that are allowed only after the
// first place, as "V1.0-rc_2" shows.
TEST(EcrImageTag, OneMessageForEveryFault) {
    const std::string refused =
        "Invalid parameter at 'imageTag' failed to satisfy constraint: 'must be 1 to 300 "
        "characters of [A-Za-z0-9_.-] starting with [A-Za-z0-9_]'";
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"latest", "latest"},
        {"_build", "_build"},
        {"V1.0-rc_2", "V1.0-rc_2"},
        {"9", "9"},
        {std::string(300, 't'), std::string(300, 't')},
        {std::string(301, 't'), refused},
        {"", refused},
        {".hidden", refused},
        {"-x", refused},
        {"a:b", refused},
        {"a/b", refused},
        {"a b", refused},
        {"\xc3\xa9t\xc3\xa9", refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_line([&] { return ImageTag::parse(c.text).as_str(); }, invalid_parameter),
                  c.expected)
            << c.text;
    }
}

// Parsing asks for a shape, not for SHA-256: "sha256:0aF9" passes with four hex digits, and
// "S-h_a+5.12:0" with an algorithm that merely fits the character set. "sha256:ab:cd" fails
// because a colon belongs neither to the algorithm's characters nor to the hex digits. Upper-case
// hex is not folded to lower case.
TEST(EcrImageDigest, AnyAlgorithmAndHexOfEitherCaseKeptAsGiven) {
    const std::string refused =
        "Invalid parameter at 'imageDigest' failed to satisfy constraint: 'must satisfy regular "
        "expression '[a-zA-Z0-9-_+.]+:[a-fA-F0-9]+''";
    const std::string upper = "sha256:" + std::string(64, 'A');
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {upper, upper},
        {"sha256:0aF9", "sha256:0aF9"},
        {"S-h_a+5.12:0", "S-h_a+5.12:0"},
        {"sha256:", refused},
        {":abc", refused},
        {"sha256:abg", refused},
        {"sha256:ab:cd", refused},
        {"sha256", refused},
        {"sha 256:ab", refused},
        {"sha256: ab", refused},
        {"sha/256:ab", refused},
        {"", refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            outcome_line([&] { return ImageDigest::parse(c.text).as_str(); }, invalid_parameter),
            c.expected)
            << c.text;
    }
}

TEST(EcrImageDigest, OfIsLowerCaseSha256) {
    EXPECT_EQ(ImageDigest::of(""),
              "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ImageDigest::of("abc"),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The bytes 0x00 and 0xff are given with their size so that the NUL does not end the string.
    // No fixed value is compared here, only that parse accepts what `of` makes and returns it
    // unchanged.
    EXPECT_EQ(ImageDigest::of(std::string("\0\xff", 2)),
              ImageDigest::parse(ImageDigest::of(std::string("\0\xff", 2))).as_str());
}

// The words are case-sensitive, and the refused value is echoed in quotes inside the quoted
// constraint, hence the doubled quote before mutable and tagged.
TEST(EcrSettings, WireWordsAreExactAndNamedWhenRefused) {
    EXPECT_EQ(refusal_of([] { TagMutability::parse("mutable"); }),
              (Refusal{"InvalidParameterException",
                       "Invalid parameter at 'imageTagMutability' failed to satisfy constraint: "
                       "''mutable' is not one of [MUTABLE, IMMUTABLE]'",
                       400}));
    EXPECT_EQ(refusal_of([] { TagStatus::parse("tagged"); }),
              (Refusal{"InvalidParameterException",
                       "Invalid parameter at 'filter.tagStatus' failed to satisfy constraint: "
                       "''tagged' is not one of [TAGGED, UNTAGGED, ANY]'",
                       400}));
    // Each word is accepted by its own parser only, in exactly its own case.
    const struct {
        std::string text;
        // Whether TagMutability::parse takes the text; status says the same of TagStatus::parse.
        // No row sets both, and the last four set neither.
        bool mutability;
        bool status;
    } cases[] = {
        {"MUTABLE", true, false},  {"IMMUTABLE", true, false}, {"TAGGED", false, true},
        {"UNTAGGED", false, true}, {"ANY", false, true},       {"Immutable", false, false},
        {"any", false, false},     {"", false, false},         {"ANY ", false, false},
    };
    for (const auto& c : cases) {
        // With no placeholder in it, this form turns a refusal into the plain word "refused"
        // whatever its message; the wording is already checked above for one word of each type.
        const Written refused{"refused", "", "InvalidParameterException", 400};
        EXPECT_EQ(
            outcome_line([&] { return std::string(TagMutability::parse(c.text).text()); }, refused),
            c.mutability ? c.text : "refused")
            << c.text;
        EXPECT_EQ(
            outcome_line([&] { return std::string(TagStatus::parse(c.text).text()); }, refused),
            c.status ? c.text : "refused")
            << c.text;
    }
    EXPECT_TRUE(TagMutability::parse("IMMUTABLE").immutable());
    EXPECT_FALSE(TagMutability::parse("MUTABLE").immutable());
    // The bare enumerator compares through TagStatus's implicit constructor.
    EXPECT_EQ(TagStatus::parse("UNTAGGED"), TagStatus::untagged);
}

// A wrong type wins over the key: "kms" with key "k" gets the enum message, not the one about
// keys. An empty key still counts as given, so "" with AES256 is refused while an absent key
// passes. The key ending in "x y" comes back as written, because its form is not examined.
TEST(EcrEncryption, KmsKeyOnlyWithKmsTypes) {
    // Unlike the messages at the top, this text begins with the code, because the outcome_line
    // call below names only a code and a status and no message form.
    const std::string enum_error =
        "InvalidParameterException: Invalid parameter at 'encryptionType' failed to satisfy "
        "constraint: 'Member must satisfy enum value set: [AES256, KMS, KMS_DSSE]'";
    const struct {
        std::string type;
        std::optional<std::string_view> key;
        std::string expected;
    } cases[] = {
        {"AES256", std::nullopt, "AES256 -"},
        {"AES256", "alias/k",
         "InvalidParameterException: A KMS key can only be specified for KMS encryption"},
        {"AES256", "",
         "InvalidParameterException: A KMS key can only be specified for KMS encryption"},
        {"KMS", std::nullopt, "KMS -"},
        {"KMS", "arn:aws:kms:us-east-1:000000000000:key/x y",
         "KMS arn:aws:kms:us-east-1:000000000000:key/x y"},
        {"KMS_DSSE", "k", "KMS_DSSE k"},
        {"aes256", std::nullopt, enum_error},
        {"kms", "k", enum_error},
        {"", std::nullopt, enum_error},
    };
    for (const auto& c : cases) {
        const auto line = outcome_line(
            [&] {
                const auto encryption = Encryption::parse(c.type, c.key);
                return encryption.encryption_type + " " + encryption.kms_key.value_or("-");
            },
            {.code = "InvalidParameterException", .status = 400});
        EXPECT_EQ(line, c.expected) << c.type;
    }
}

}  // namespace
}  // namespace quoravin::models::ecr
