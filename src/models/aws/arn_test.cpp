/*
 * Pins down how strict each reader of an ARN is, mostly through tables of texts with the expected
 * fields. The whole parse must refuse what lacks a field or the exact prefix, while the single
 * field reader accepts texts cut short and even ones that are no ARN. Building is checked both
 * against literal texts and by turning parsed ARNs back into the text they came from.
 */
#include "models/aws/arn.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace quoravin::models::aws {
namespace {

// Empty fields are accepted as long as the five ':' are there: "arn:::::" parses into five empty
// fields, while "arn:aws:iam::123456789012" has only four ':' and is refused. The prefix is
// matched by exact case and at the very start, so "ARN:" and a leading space are refused too.
TEST(AwsArn, ParsesFiveFieldsAndKeepsTheResourceWhole) {
    struct Case {
        std::string_view text;
        std::optional<std::array<std::string_view, 5>> fields;
    };
    using F = std::array<std::string_view, 5>;
    const Case cases[] = {
        {"arn:aws:iam::123456789012:role/path/name",
         F{"aws", "iam", "", "123456789012", "role/path/name"}},
        {"arn:aws-cn:s3:::bucket/key:with:colons",
         F{"aws-cn", "s3", "", "", "bucket/key:with:colons"}},
        {"arn:aws-us-gov:lambda:us-gov-west-1:1:function:f:live",
         F{"aws-us-gov", "lambda", "us-gov-west-1", "1", "function:f:live"}},
        {"arn:aws:sqs:eu-west-1:2:", F{"aws", "sqs", "eu-west-1", "2", ""}},
        {"arn:::::", F{"", "", "", "", ""}},
        {"arn:aws:states:r:a:stateMachine:m:\xC3\xA9",
         F{"aws", "states", "r", "a", "stateMachine:m:\xC3\xA9"}},
        // Too few fields, or not an ARN at all.
        {"", std::nullopt},
        {"arn", std::nullopt},
        {"arn:", std::nullopt},
        {"arn:aws:iam::123456789012", std::nullopt},
        {"arn:aws:iam:", std::nullopt},
        {"ARN:aws:iam::1:role/r", std::nullopt},
        {"xarn:aws:iam::1:role/r", std::nullopt},
        {" arn:aws:iam::1:role/r", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto arn = Arn::parse(c.text);
        // ASSERT leaves the test on a mismatch, so past the `continue` below both the parsed ARN
        // and the expected fields hold a value and can be dereferenced.
        ASSERT_EQ(arn.has_value(), c.fields.has_value()) << c.text;
        if (!arn) continue;
        // The extra parentheses keep the preprocessor from splitting the braced list into macro
        // arguments at its commas.
        EXPECT_EQ((F{arn->partition, arn->service, arn->region, arn->account, arn->resource}),
                  *c.fields)
            << c.text;
        // Parsing loses nothing, so the fields joined again must give the input byte for byte,
        // empty fields and non-ASCII bytes included.
        EXPECT_EQ(arn->text(), c.text);
    }
}

// The separators are a set of characters, and the first one of the set found splits the resource:
// "stateMachine/x:y" asked with ":" keeps its '/' in the type. Without a separator there is no id
// at all, which differs from the empty id of "trail:".
TEST(AwsArn, SplitsTheResourceAtTheSeparatorsAsked) {
    struct Case {
        std::string_view resource;
        std::string_view separators;
        std::string_view type;
        std::optional<std::string_view> id;
    };
    const Case cases[] = {
        {"role/path/name", "/:", "role", "path/name"},
        {"function:f:live", "/:", "function", "f:live"},
        {"table/t/stream/s", "/:", "table", "t/stream/s"},
        {"stateMachine/x:y", ":", "stateMachine/x", "y"},
        {"subgrp:name", ":", "subgrp", "name"},
        {"bucket", "/:", "bucket", std::nullopt},
        {"", "/:", "", std::nullopt},
        {"/lead", "/:", "", "lead"},
        {"trail:", ":", "trail", ""},
    };
    for (const auto& c : cases) {
        // Kept in a named string because the parsed ARN only views it and is read until the end of
        // the iteration.
        const std::string text = build_arn("aws", "svc", "r", "1", c.resource);
        const auto arn = Arn::parse(text);
        ASSERT_TRUE(arn) << text;
        EXPECT_EQ(arn->resource_type(c.separators), c.type) << text;
        EXPECT_EQ(arn->resource_id(c.separators), c.id) << text;
    }
}

// Empty fields keep their ':', so "s3" with nothing else gives "arn:aws:s3:::", the text its
// bucket ARNs begin with.
TEST(AwsArn, InstallationArnsAndTheirPrefixes) {
    EXPECT_EQ(arn_of("lambda", "us-east-1", "123456789012", "function:f"),
              "arn:aws:lambda:us-east-1:123456789012:function:f");
    EXPECT_EQ(arn_of("s3", "", "", ""), "arn:aws:s3:::");
    EXPECT_EQ(arn_of("iam", "", "123456789012", "root"), "arn:aws:iam::123456789012:root");
}

// Separates a field that is empty from one the text never reaches: "arn:aws:lambda:" has a third
// ':' and so an empty region, but no account. The shorthands arn_region and arn_account fold both
// cases into an empty view.
TEST(AwsArn, ReadsOneFieldOfTextsCutShort) {
    using Field = std::optional<std::string_view>;
    struct Case {
        std::string_view text;
        Field service, region, account, resource;
    };
    const Case cases[] = {
        {"arn:aws:lambda:us-east-1:1:function:f", "lambda", "us-east-1", "1", "function:f"},
        {"arn:aws:lambda:us-east-1", "lambda", "us-east-1", std::nullopt, std::nullopt},
        {"arn:aws:lambda:", "lambda", "", std::nullopt, std::nullopt},
        {"arn:aws:iam::123", "iam", "", "123", std::nullopt},
        {"arn:aws", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // The prefix is not checked: the fields are counted by ':' alone.
        {"x:y:z:w:v:u:t", "z", "w", "v", "u:t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arn_field(c.text, ArnField::service), c.service) << c.text;
        EXPECT_EQ(arn_field(c.text, ArnField::region), c.region) << c.text;
        EXPECT_EQ(arn_field(c.text, ArnField::account), c.account) << c.text;
        EXPECT_EQ(arn_field(c.text, ArnField::resource), c.resource) << c.text;
        EXPECT_EQ(arn_region(c.text), c.region.value_or("")) << c.text;
        EXPECT_EQ(arn_account(c.text), c.account.value_or("")) << c.text;
    }
    // The prefix is position 0, so no ':' is skipped and the text up to the first one comes back.
    EXPECT_EQ(arn_field("arn:aws:s3:::b", ArnField::prefix), "arn");
}

// A field counts only with the ':' that ends it: "arn:aws:kms" is an ARN of the installation but
// not yet one of "kms", and "arn:aws" is neither. Asking for a service can only narrow the answer.
TEST(AwsArn, TellsTheInstallationsArnsOfAService) {
    struct Case {
        std::string_view text;
        bool any, kms;  // an ARN of the installation; one of "kms"
    };
    const Case cases[] = {
        {"arn:aws:kms:us-east-1:1:key/k", true, true},
        {"arn:aws:kms:", true, true},
        {"arn:aws:kms", true, false},
        {"arn:aws:kmsx:r:1:key/k", true, false},
        {"arn:aws::", true, false},
        {"arn:aws:", true, false},
        {"arn:aws", false, false},
        {"arn:aws-cn:kms:r:1:key/k", false, false},
        {"arnx:aws:kms:r:1:key/k", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installation_arn(c.text), c.any) << c.text;
        EXPECT_EQ(installation_arn(c.text, "kms"), c.kms) << c.text;
    }
}

}  // namespace
}  // namespace quoravin::models::aws
