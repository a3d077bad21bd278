/*
 * Runs the service's input checks on members that have first passed through the request layer's
 * decoders, so each case covers decoding and checking together. Small adapters turn a JSON object
 * into the decoded arguments of a check, and most tests are tables of an input and its expected
 * outcome. failure_text gives the text of the AwsError that a call throws, and the tests expect an
 * empty text where the call passes. The paging test carries state from step to step: the token of
 * its first page goes into the inputs of the later calls.
 */
#include "services/s3tables/checks.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "routes/s3tables/requests.hpp"
#include "test_support/failure_text.hpp"

namespace quoravin::services::s3tables {
namespace {

using nlohmann::json;
using test_support::failure_text;

const std::string invalid_request = "BadRequestException: Invalid S3 Tables request";

namespace decode = quoravin::routes::s3tables::decode;

// The checks on a call's members as the request layer decodes them.
std::map<std::string, std::string> tags_of(const json& member) {
    // The member is wrapped under "tags" because the decoder takes the whole request object and
    // finds the member itself.
    return tags(decode::tags(json::object({{"tags", member}})));
}
std::string policy_of(const json& members) {
    return policy(decode::text(members, "resourcePolicy"));
}
void check_token_of(std::string_view current, const json& members, bool required) {
    check_token(current, decode::version_token(members), required);
}
Page page_of(std::uint64_t revision, const json& members, std::string_view scope_label,
             const char* limit_member, std::vector<json> items) {
    // The prefix and namespace come from the same members as the limit and token, so changing one
    // of them between two calls also changes what the token is checked against.
    return page(revision, decode::page(members, limit_member), scope_label,
                decode::text(members, "prefix"), decode::text(members, "namespace"),
                std::move(items));
}

TEST(TablesChecks, NameRule) {
    // "aws" and "awsome" use permitted letters and fail for their first three. "aws_s3_metadata"
    // is the exception, matched whole, since one more character makes it fail. The lengths 255 and
    // 256 sit on either side of the limit.
    const std::pair<std::string, bool> cases[] = {
        {"aws_s3_metadata", true},
        {"orders_2024", true},
        {std::string(255, 'a'), true},
        {"aws", false},
        {"awsome", false},
        {"aws_s3_metadata2", false},
        {"Orders", false},
        {"my-ns", false},
        {"", false},
        {std::string(256, 'a'), false},
        {"a.b", false},
    };
    for (const auto& [name, passes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_text<AwsError>([&] { name_component(name); }),
                  passes ? "" : invalid_request);
    }
}

TEST(TablesChecks, Tags) {
    json fifty = json::object();
    // Keys k0 to k49 are distinct, so the object holds exactly 50 members, the largest count that
    // passes.
    for (int k = 0; k < 50; ++k) fifty["k" + std::to_string(k)] = "v";
    json fifty_one = fifty;
    fifty_one["extra"] = "v";
    // Key and value limits are each tried at the bound and one past it: 128 and 129 for keys, 256
    // and 257 for values. The "aws:" prefix is refused in lower case only, and a value may be
    // empty while a key may not.
    const std::pair<json, bool> cases[] = {
        {fifty, true},
        {fifty_one, false},
        {{{"aws:owner", "x"}}, false},
        {{{"AWS:owner", "x"}}, true},
        {{{"k", ""}}, true},
        {{{"", "v"}}, false},
        {{{std::string(128, 'k'), std::string(256, 'v')}}, true},
        // Characters, not bytes: 128 two-byte letters are a valid key.
        {{{[] {
               std::string key;
               for (int k = 0; k < 128; ++k) key += "\xc3\xa9";
               return key;
           }(),
           "v"}},
         true},
        {{{std::string(129, 'k'), "v"}}, false},
        {{{"k", std::string(257, 'v')}}, false},
        {{{"k", 1}}, false},
        {json::array(), false},
    };
    for (const auto& [member, passes] : cases) {
        SCOPED_TRACE(member.dump().substr(0, 80));
        EXPECT_EQ(failure_text<AwsError>([&] { tags_of(member); }), passes ? "" : invalid_request);
    }
    // A default-constructed Tags, unlike the JSON array above, passes and gives an empty map.
    EXPECT_TRUE(tags(Tags()).empty());
}

TEST(TablesChecks, PolicyAndConfigurations) {
    const std::string valid =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*","Action":"s3tables:*","Resource":"*"}]})";
    auto padded = valid;
    // The spaces go in after the opening brace, where JSON allows white space, so the policy stays
    // valid while growing to exactly 20,480 bytes. The result must equal the padded text, so it
    // comes back with its spacing kept.
    padded.insert(1, std::string(20'480 - valid.size(), ' '));
    EXPECT_EQ(policy_of({{"resourcePolicy", padded}}), padded);
    // One leading space makes 20,481 bytes of still valid JSON, so only the length can cause the
    // refusal.
    EXPECT_EQ(failure_text<AwsError>([&] {
                  policy_of({{"resourcePolicy", " " + padded}});
              }),
              invalid_request);
    EXPECT_EQ(failure_text<AwsError>([&] {
                  policy_of({{"resourcePolicy", ""}});
              }),
              invalid_request);
    // A lone brace passes the empty and length checks and fails at parsing, which has its own
    // error text.
    EXPECT_EQ(failure_text<AwsError>([&] {
                  policy_of({{"resourcePolicy", "{"}});
              }),
              "InvalidInput: Malformed policy JSON");

    const std::string kms =
        "NotImplementedException: S3 Tables SSE-KMS requires a table KMS provider; no "
        "configuration was committed";
    const std::string tiering =
        "NotImplementedException: INTELLIGENT_TIERING is unavailable for local table storage";
    // A null pointer means the member was not given and yields the default. It differs from a
    // pointer to a JSON null, which the loop below expects to be refused.
    EXPECT_EQ(encryption(nullptr), json({{"sseAlgorithm", "AES256"}}));
    const json aes = {{"sseAlgorithm", "AES256"}};
    EXPECT_EQ(encryption(&aes), aes);
    // A key ARN is refused even beside AES256, with the same text as a KMS algorithm.
    for (const json& refused : {json({{"sseAlgorithm", "aws:kms"}, {"kmsKeyArn", "k"}}),
                                json({{"sseAlgorithm", "AES256"}, {"kmsKeyArn", "k"}}), json()}) {
        EXPECT_EQ(failure_text<AwsError>([&] { encryption(&refused); }), kms);
    }
    EXPECT_EQ(storage(nullptr), json({{"storageClass", "STANDARD"}}));
    const json tiered = {{"storageClass", "INTELLIGENT_TIERING"}};
    EXPECT_EQ(failure_text<AwsError>([&] { storage(&tiered); }), tiering);
}

TEST(TablesChecks, VersionToken) {
    // The current token is "v1" throughout. The flag decides only whether a token may be left out;
    // one that is given must match even when it is optional.
    const std::tuple<json, bool, std::string> cases[] = {
        {json::object(), false, ""},
        {json::object(), true,
         "ConflictException: Resource exists or version token does not match"},
        {{{"versionToken", "v1"}}, true, ""},
        {{{"versionToken", "v0"}},
         false,
         "ConflictException: Resource exists or version token does not match"},
        // A null token is a token, and not the current one.
        {{{"versionToken", nullptr}},
         false,
         "ConflictException: Resource exists or version token does not match"},
    };
    for (const auto& [input, required, expected] : cases) {
        EXPECT_EQ(failure_text<AwsError>([&] { check_token_of("v1", input, required); }), expected);
    }
}

// Item k has the value k, so an item's value in a page shows its offset in the full list.
std::vector<json> numbers(int count) {
    std::vector<json> out;
    for (int k = 0; k < count; ++k) out.emplace_back(k);
    return out;
}

TEST(TablesChecks, PagesAndTheirTokens) {
    const auto scope = "tables/arn";
    // Without a limit the page holds 100 items; an explicit limit may be from 1 to 1000.
    EXPECT_EQ(page_of(4, json::object(), scope, "maxTables", numbers(150)).items.size(), 100u);
    EXPECT_EQ(page_of(4, {{"maxTables", 1000}}, scope, "maxTables", numbers(1500)).items.size(),
              1000u);
    for (const json& limit : {json(0), json(1001)}) {
        EXPECT_EQ(failure_text<AwsError>([&] {
                      page_of(4, {{"maxTables", limit}}, scope, "maxTables", numbers(3));
                  }),
                  invalid_request);
    }
    // Beside whole numbers the limit is the default.
    EXPECT_EQ(page_of(4, {{"maxTables", -3}}, scope, "maxTables", numbers(3)).items.size(), 3u);

    const json first_input = {{"maxTables", 2}, {"namespace", "a"}};
    // Three items at a limit of 2 leave one over, so the page must carry a token.
    const auto first = page_of(4, first_input, scope, "maxTables", numbers(3));
    // An ASSERT stops the test here, since the lines below dereference the token.
    ASSERT_TRUE(first.continuation_token);
    // The shared paging token of offset 2.
    const auto fields = json::parse(*models::base64::decode_url(*first.continuation_token));
    EXPECT_EQ(fields["at"], 2);
    EXPECT_EQ(fields["check"].get<std::string>().size(), 64u);
    // The copy keeps the first call's limit and namespace, because a token is accepted only with
    // the namespace it was made for.
    auto next_input = first_input;
    next_input["continuationToken"] = *first.continuation_token;
    const auto second = page_of(4, next_input, scope, "maxTables", numbers(3));
    // Reading resumes at offset 2 of the items 0, 1, 2, which leaves item 2 and nothing for
    // another token.
    EXPECT_EQ(second.items, std::vector<json>{json(2)});
    EXPECT_FALSE(second.continuation_token);

    // The list keeps its three items, so offset 2 stays in range and a refusal comes from the one
    // thing each call changes.
    const auto refused = [&](std::uint64_t revision, json input, std::string_view label) {
        return failure_text<AwsError>(
            [&] { page_of(revision, input, label, "maxTables", numbers(3)); });
    };
    EXPECT_EQ(refused(5, next_input, scope), invalid_request);  // another revision
    auto other_namespace = next_input;
    other_namespace["namespace"] = "b";
    EXPECT_EQ(refused(4, other_namespace, scope), invalid_request);
    EXPECT_EQ(refused(4, next_input, "namespaces/arn"), invalid_request);
    auto garbled = next_input;
    garbled["continuationToken"] = "!!";
    EXPECT_EQ(refused(4, garbled, scope), invalid_request);
    // A token of the earlier format, the base64url of its offset, revision and scope digest.
    auto earlier = first_input;
    earlier["continuationToken"] = models::base64::encode_url(
        R"({"offset":2,"revision":4,"scope":")" + std::string(64, 'a') + "\"}");
    EXPECT_EQ(refused(4, earlier, scope), invalid_request);
    // A token of another JSON type is ignored.
    auto numeric = first_input;
    numeric["continuationToken"] = 5;
    EXPECT_EQ(page_of(4, numeric, scope, "maxTables", numbers(3)).items.front(), json(0));
    // An offset equal to the count gives an empty page without a token; one past it is refused.
    const auto at_end = page_of(4, next_input, scope, "maxTables", numbers(2));
    EXPECT_TRUE(at_end.items.empty());
    EXPECT_FALSE(at_end.continuation_token);
    // With one item left, offset 2 lies past the count of 1.
    EXPECT_EQ(
        failure_text<AwsError>([&] { page_of(4, next_input, scope, "maxTables", numbers(1)); }),
        invalid_request);
}

}  // namespace
}  // namespace quoravin::services::s3tables
