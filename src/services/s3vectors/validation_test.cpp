/*
 * Pins the boundaries of the member validators, and of a few request readers from
 * routes/s3vectors, mostly as tables of an input and its expected verdict. The validators refuse
 * by throwing, so `verdict` runs a check and turns the result into a short text that a table row
 * can hold. Time enters only as an argument (the reference instant of `mode`), so no clock or
 * store is needed. The tests share no mutable state and can run in any order.
 */
#include "services/s3vectors/validation.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <functional>
#include <string>

#include "routes/s3vectors/requests.hpp"

namespace quoravin::services::s3vectors::validation {
namespace {

using nlohmann::json;
namespace readers = routes::s3vectors;
using readers::fields;

// "ok", or the refusal's status and code.
std::string verdict(const std::function<void()>& check) {
    // Only AwsError becomes text. Another exception, such as a JSON type error, escapes and fails
    // the test instead of passing for a refusal.
    try {
        check();
    } catch (const AwsError& error) {
        return std::to_string(error.status) + " " + error.code;
    }
    return "ok";
}

// Holds no message, so rows compare status and code alone.
constexpr const char* refused = "400 ValidationException";

TEST(S3VectorsValidation, IntegersAreWrittenWithoutFractionSignOrExponent) {
    struct Case {
        const char* body;
        const char* expected;
    };
    // The bodies are JSON text so that the spelling of the number reaches the reader: 5.0 and 5e0
    // equal 5 but parse as floating point, and are refused.
    for (const auto& [body, expected] : std::initializer_list<Case>{
             {R"({"dimension":4096})", "ok"},
             {R"({"dimension":1})", "ok"},
             {R"({"dimension":4097})", refused},
             {R"({"dimension":0})", refused},
             {R"({"dimension":5.0})", refused},
             {R"({"dimension":5e0})", refused},
             {R"({"dimension":-1})", refused},
             {R"({"dimension":"5"})", refused},
             {R"({})", refused},
         }) {
        // Dereferencing inside the lambda lets a refusal that is held until the value is read
        // surface under `verdict`.
        EXPECT_EQ(
            verdict([&] { *readers::integer(json::parse(body), "dimension", false, 0, 1, 4096); }),
            expected)
            << body;
    }
    // With the flag true an absent member takes the fallback 1, within 1 to 16; the `{}` row above
    // passes false and is refused.
    EXPECT_EQ(*readers::integer(json::object(), "segmentCount", true, 1, 1, 16), 1u);
}

TEST(S3VectorsValidation, TagsAllowUnicodeLettersAndWhiteSpaceOnly) {
    struct Case {
        json tags;
        const char* expected;
    };
    // The largest accepted set; its copy with one more key is the smallest refused one.
    json fifty = json::object();
    for (int k = 0; k < 50; ++k) fifty["k" + std::to_string(k)] = "v";
    json fifty_one = fifty;
    fifty_one["extra"] = "v";
    // Lengths sit on both sides of each limit: keys of 128 and 129, a value of 257. An empty value
    // is accepted, an empty key is not.
    for (const auto& [tags, expected] : std::initializer_list<Case>{
             {fifty, "ok"},
             {fifty_one, refused},
             {{{"caf\xc3\xa9\tkey", "v"}}, "ok"},  // an accented letter and a tab
             {{{std::string(128, 'k'), ""}}, "ok"},
             {{{std::string(129, 'k'), "v"}}, refused},
             {{{"k", std::string(257, 'v')}}, refused},
             {{{"AwS:owner", "v"}}, refused},
             {{{"a#b", "v"}}, refused},
             {{{"", "v"}}, refused},
             {{{"k", 1}}, refused},
             {{{"n\xd9\xa3_.:/=+-@", "v"}}, "ok"},  // an Arabic-Indic digit and the marks
         }) {
        // The qualified name is needed because the loop's `tags` hides the function.
        EXPECT_EQ(verdict([&] { validation::tags(&tags); }), expected) << tags.dump();
    }
    EXPECT_TRUE(validation::tags(nullptr).empty());
    // The Unicode version whose character classes the tag rule follows.
    RecordProperty("icu_unicode_version", U_UNICODE_VERSION);
}

TEST(S3VectorsValidation, EncryptionTakesOnlyAes256) {
    EXPECT_EQ(encryption(nullptr), json({{"sseType", "AES256"}}));
    struct Case {
        json value;
        const char* expected;
    };
    // "k" is no ARN and still gets the 501, so the answer for "aws:kms" does not hang on the key's
    // form. A key beside "AES256" is an ordinary 400.
    for (const auto& [value, expected] : std::initializer_list<Case>{
             {{{"sseType", "AES256"}}, "ok"},
             {{{"sseType", "AES256"}, {"kmsKeyArn", "arn:aws:kms:us-east-1:1:key/k"}}, refused},
             {{{"sseType", "aws:kms"}}, "501 NotImplementedException"},
             {{{"sseType", "aws:kms"}, {"kmsKeyArn", "k"}}, "501 NotImplementedException"},
             {json::object(), refused},
             {{{"sseType", "aes256"}}, refused},
             {{{"sseType", ""}}, refused},
             {{{"sseType", "AES256"}, {"other", 1}}, refused},
         }) {
        EXPECT_EQ(verdict([&] { encryption(&value); }), expected) << value.dump();
    }
}

TEST(S3VectorsValidation, NonFilterableKeys) {
    // Builds `count` distinct keys of `length` bytes that differ in the last letter: the defaults
    // give "kka", "kkb" and so on. Distinct keys keep the duplicate rule out of the count rows;
    // `length` must be at least 1, as `length - 1` is unsigned.
    const auto keys = [](int count, std::size_t length = 3) {
        json out = json::array();
        for (int k = 0; k < count; ++k) out.push_back(std::string(length - 1, 'k') + char('a' + k));
        return json{{"nonFilterableMetadataKeys", out}};
    };
    struct Case {
        json value;
        const char* expected;
    };
    // A configuration that is present must name at least one key; only an absent one (null, below)
    // yields an empty list.
    for (const auto& [value, expected] : std::initializer_list<Case>{
             {keys(10), "ok"},
             {keys(11), refused},
             {keys(1, 63), "ok"},
             {keys(1, 64), refused},
             {{{"nonFilterableMetadataKeys", {"a", "a"}}}, refused},
             {{{"nonFilterableMetadataKeys", json::array()}}, refused},
             {json::object(), refused},
         }) {
        EXPECT_EQ(verdict([&] { non_filterable(&value); }), expected) << value.dump();
    }
    EXPECT_EQ(non_filterable(nullptr), std::vector<std::string>{});
}

TEST(S3VectorsValidation, NamesAndModes) {
    for (const auto& [text, expected] : std::initializer_list<std::pair<std::string, bool>>{
             {"abc", true},
             {"a.b", true},
             {std::string(63, 'a'), true},
             {"ab", false},
             {std::string(64, 'a'), false},
             {"Abc", false},
             {"a_b", false},
             {"-ab", false},
             {"ab.", false},
             {"a-b.c9", true},
         }) {
        EXPECT_EQ(is_name(text), expected) << text;
    }
    // One millisecond before the cut-off is still accepted and the cut-off itself is not.
    EXPECT_EQ(verdict([] { mode("CLASSIC", 1790726399.999); }), "ok");
    EXPECT_EQ(verdict([] { mode("CLASSIC", 1790726400.0); }), refused);
    EXPECT_EQ(verdict([] { mode("ENHANCED", 1790726400.0); }), "ok");
    // Instant 0 lies before the cut-off, so the letter case alone causes this refusal.
    EXPECT_EQ(verdict([] { mode("classic", 0); }), refused);
}

TEST(S3VectorsValidation, PolicyRules) {
    const std::string bucket = "arn:aws:s3vectors:us-east-1:123456789012:bucket/vecb";
    const auto statement = [&](json resource) {
        return json{{"Effect", "Allow"},
                    {"Principal", {{"AWS", "arn:aws:iam::123456789012:root"}}},
                    {"Action", "s3vectors:GetIndex"},
                    {"Resource", std::move(resource)}};
    };
    const auto document = [](json statements) {
        return json{{"Version", "2012-10-17"}, {"Statement", std::move(statements)}}.dump();
    };
    // Each variant breaks a valid statement in one place, so its refusal has a single cause.
    auto no_principal = statement(bucket);
    no_principal.erase("Principal");
    auto not_action = statement(bucket);
    not_action["NotAction"] = "s3vectors:GetIndex";
    struct Case {
        std::string text;
        const char* expected;
    };
    // A lone statement object and an array of one are both accepted, while an empty array is
    // refused for statements and for resources.
    for (const auto& [text, expected] : std::initializer_list<Case>{
             {document(statement(bucket)), "ok"},
             {document(json::array({statement(bucket + "/index/*")})), "ok"},
             {document(statement("*")), "ok"},
             {document(json::array()), refused},
             {document(no_principal), refused},
             {document(not_action), refused},
             {document(statement(json::array())), refused},
             {document(statement("arn:aws:s3vectors:us-east-1:123456789012:bucket/other")),
              refused},
             {std::string(20481, ' '), refused},
             {"{", refused},
         }) {
        EXPECT_EQ(verdict([&] { policy(text, bucket); }), expected) << text.substr(0, 200);
    }
}

TEST(S3VectorsValidation, FieldsRefuseMembersOfOtherOperations) {
    EXPECT_EQ(verdict([] { fields("CreateVectorBucket", {{"vectorBucketArn", "x"}}); }), refused);
    EXPECT_EQ(verdict([] { fields("GetIndex", {{"vectorBucketArn", "x"}}); }), refused);
    EXPECT_EQ(verdict([] { fields("CreateIndex", {{"indexArn", "x"}}); }), refused);
    EXPECT_EQ(verdict([] { fields("ListVectorBuckets", json::object()); }), "ok");
    // A member present as null is refused, not taken as absent.
    EXPECT_EQ(verdict([] { *readers::boolean({{"returnData", nullptr}}, "returnData"); }), refused);
}

}  // namespace
}  // namespace quoravin::services::s3vectors::validation
