#include "services/iam/validation.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::iam::validation {
namespace {

using models::tag::Tag;
using test_support::error_of;

TEST(IamValidation, Names) {
    EXPECT_NO_THROW(validate_name(std::string(64, 'a'), 64));
    EXPECT_NO_THROW(validate_name("a_+=,.@-Z9", 64));
    for (const std::string& bad : {std::string(65, 'a'), std::string(), std::string("a b"),
                                   std::string("caf\xc3\xa9"), std::string("a/b")}) {
        SCOPED_TRACE(bad);
        const auto error = error_of([&] { validate_name(bad, 64); });
        EXPECT_EQ(error.code, "ValidationError");
        EXPECT_EQ(error.message, "Invalid IAM entity name");
        EXPECT_EQ(error.status, 400);
    }
}

TEST(IamValidation, Tags) {
    std::vector<Tag> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back({"k" + std::to_string(i), ""});
    std::string long_key;
    for (int i = 0; i < 64; ++i)
        long_key +=
            "\xc3\xa9"
            "a";  // 128 characters, 192 bytes
    const std::vector<std::vector<Tag>> good = {
        fifty,
        {{long_key, std::string(256, 'v')}},
        {{"Env", "dev"}, {"env", "x"}},
        {{"a b+-./:=@_", "\xe2\x80\x83value 9"}},  // an em space is white space
    };
    for (const auto& tags : good) EXPECT_NO_THROW(validate_tags(tags)) << tags.front().key;
    auto fifty_one = fifty;
    fifty_one.push_back({"k50", ""});
    const std::vector<std::vector<Tag>> bad = {
        fifty_one,
        {{"", "v"}},
        {{long_key + "a", ""}},
        {{"k", std::string(257, 'v')}},
        {{"Env", "a"}, {"Env", "b"}},
        {{"a#b", ""}},
        {{"k", "tab\tinside"}},  // a control character
    };
    for (const auto& tags : bad) {
        const auto error = error_of([&] { validate_tags(tags); });
        EXPECT_EQ(error.code, "InvalidInput");
        EXPECT_EQ(error.message, "Invalid IAM tags");
        EXPECT_EQ(error.status, 400);
    }
}

TEST(IamValidation, Paths) {
    for (const std::string& good :
         {std::string("/"), std::string("/a/b/"), "/" + std::string(510, 'x') + "/"}) {
        EXPECT_EQ(IamPath(good).text(), good);
    }
    for (const std::string& bad : {std::string("a"), std::string("/a"), std::string(),
                                   std::string("/a b/"), "/" + std::string(511, 'x') + "/"}) {
        SCOPED_TRACE(bad);
        const auto error = error_of([&] { IamPath{bad}; });
        EXPECT_EQ(error.code, "ValidationError");
        EXPECT_EQ(error.message, "Invalid IAM path");
    }
}

TEST(IamValidation, PolicyArns) {
    for (const char* good :
         {"arn:aws:iam::aws:policy/ReadOnlyAccess", "arn:aws:iam::123456789012:policy/p",
          "arn:aws-cn:iam::123456789012:policy/a/b"}) {
        EXPECT_EQ(PolicyArn(good).text(), good);
    }
    for (const char* bad :
         {"arn:aws:iam::12345678901:policy/p", "arn:aws:iam:us-east-1:123456789012:policy/p",
          "arn:aws:iam::123456789012:role/p", "arn:aws:iam::123456789012:policy/p:x",
          "arn:gov:iam::aws:policy/p"}) {
        SCOPED_TRACE(bad);
        const auto error = error_of([&] { PolicyArn{bad}; });
        EXPECT_EQ(error.code, "ValidationError");
        EXPECT_EQ(error.message, "Invalid IAM policy ARN");
    }
}

// A policy of exactly `size` non-white-space characters, padded with white space.
std::string sized_policy(std::size_t size) {
    const std::string head =
        R"({"Statement":{"Effect":"Allow","Action":"s3:GetObject","Resource":")";
    const std::string tail = R"("}})";
    // Any white space inside the string; only JSON's own white space outside it.
    return head + std::string(size - head.size() - tail.size(), 'r') + "\u00a0\u3000 \"" +
           " \t\n\r" + tail.substr(1);
}

TEST(IamValidation, PolicySizeCountsCharactersThatAreNotWhiteSpace) {
    EXPECT_EQ(policy_size(" a\tb\u00a0\u3000\u00e9\n"), 3u);
    EXPECT_NO_THROW(PolicyDocument::validate(sized_policy(2048), 2048));
    const auto error = error_of([] { PolicyDocument::validate(sized_policy(2049), 2048); });
    EXPECT_EQ(error.code, "LimitExceeded");
    EXPECT_EQ(error.message, "Policy document exceeds size limit");
    EXPECT_EQ(error.status, 409);

    // Any policy text, counted whole in characters, has a ceiling that is checked before the
    // text is parsed: past it, even a text that is no JSON is refused as too large.
    std::string wide;  // half the ceiling in characters, the whole ceiling in bytes
    for (std::size_t i = 0; i < max_policy_text / 2; ++i) wide += "\xc3\xa9";
    std::string at_ceiling = sized_policy(100);
    at_ceiling.insert(1, std::string(max_policy_text - models::utf8::length(at_ceiling), ' '));
    EXPECT_NO_THROW(PolicyDocument::validate(at_ceiling, 2048));
    for (const auto& over : {at_ceiling + " ", std::string(max_policy_text + 1, '['),
                             std::string(max_policy_text / 2 + 1, '[') + wide}) {
        const auto refused = error_of([&] { PolicyDocument::validate_identity(over, 2048); });
        EXPECT_EQ(refused.code, "LimitExceeded");
        EXPECT_EQ(refused.status, 409);
    }
    // Bytes are not characters: a text under the ceiling in characters is parsed.
    EXPECT_EQ(error_of([&] { PolicyDocument::validate("[" + wide, 2048); }).code,
              "MalformedPolicyDocument");
}

TEST(IamValidation, PolicyDocuments) {
    const auto allow = [](const std::string& extra) {
        return R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow")" + extra + "}]}";
    };
    struct Case {
        std::string text;
        bool document, identity, trust;
    };
    const std::vector<Case> cases = {
        {allow(R"(,"Action":"s3:*","Resource":"*")"), true, true, false},
        {allow(R"(,"NotAction":["a","b"],"NotResource":"*","Sid":"x")"), true, true, false},
        {allow(R"(,"Principal":{"AWS":"*"},"Action":"sts:AssumeRole")"), true, false, true},
        {allow(R"(,"Principal":"*","Action":"s3:*","Resource":"*")"), true, false, false},
        {R"({"Statement":{"Effect":"Deny","Action":"*","Resource":"*"}})", true, true, false},
        {R"({"Version":"2012-10-18","Statement":{"Effect":"Deny","Action":"*","Resource":"*"}})",
         false, false, false},
        {R"({"Statement":[]})", false, false, false},
        {allow(R"(,"Action":[""],"Resource":"*")"), false, false, false},
        {allow(R"(,"Action":5,"Resource":"*")"), false, false, false},
        {allow(R"(,"Action":"a","NotAction":"b","Resource":"*")"), false, false, false},
        {allow(R"(,"Action":"a")"), false, false, false},
        {allow(R"(,"Principal":{"Root":"x"},"Action":"a")"), false, false, false},
        {allow(R"(,"Principal":{"AWS":"*"},"NotPrincipal":"*","Action":"a")"), false, false, false},
        {R"({"Statement":[{"Effect":"allow","Action":"a","Resource":"*"}]})", false, false, false},
        {"not json", false, false, false},
        {std::string(200, '[') + std::string(200, ']'), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto outcome = [&](auto check) {
            try {
                check(c.text, 10240);
                return true;
            } catch (const AwsError& error) {
                EXPECT_EQ(error.code, "MalformedPolicyDocument");
                EXPECT_EQ(error.message, "Invalid IAM policy document");
                EXPECT_EQ(error.status, 400);
                return false;
            }
        };
        EXPECT_EQ(outcome(PolicyDocument::validate), c.document);
        EXPECT_EQ(outcome(PolicyDocument::validate_identity), c.identity);
        EXPECT_EQ(outcome(PolicyDocument::validate_trust), c.trust);
    }
}

TEST(IamValidation, EntityIds) {
    ids::SequentialIds ids;
    EXPECT_EQ(entity_id(ids, "AIDA"), "AIDA" + std::string(16, '0') + "1");
    ids::RandomIds random;
    const auto id = entity_id(random, "AGPA");
    ASSERT_EQ(id.size(), 21u);
    EXPECT_EQ(id.substr(0, 4), "AGPA");
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF", 4), std::string::npos);
}

}  // namespace
}  // namespace quoravin::services::iam::validation
