/*
 * Exercises document validation, tag reading, flag lookup and the not-stored errors. Small helpers
 * build XML fragments and turn a call's result or refusal into one line of text, so the larger
 * tests are tables of documents and expected lines. Comparing the full message as well as the code
 * matters because several readers refuse with "MalformedXML" but word it differently, which shows
 * which of them answered. Many rows differ from a neighbour in one detail, to fix the order in
 * which rules apply.
 */
#include "services/s3/settings.hpp"

#include <gtest/gtest.h>

#include "services/s3/setting_checks.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3::settings {
namespace {

// "ok", or the refusal as "Code: message".
std::string validation(std::string_view name, std::string_view document) {
    return test_support::outcome_line([&] { validate(name, document, "demo"); }, {.passed = "ok"});
}

// Pairs are written as "key=value;" in the order read, so both order and empty values show in the
// result: tags b=2 and a with no value give "b=2;a=;". An empty set gives an empty line. The
// default limit is the bucket's.
std::string tag_outcome(std::string_view document, std::size_t max = max_bucket_tags) {
    return test_support::outcome_line(
        [&] {
            std::string listed;
            for (const auto& [key, value] : tags(document, max)) listed += key + "=" + value + ";";
            return listed;
        },
        {.status = 400});
}

// Wraps `set` in the root and `TagSet`, so a case can supply anything inside the set, including
// elements that are not tags.
std::string tagging(std::string_view set) {
    return "<Tagging><TagSet>" + std::string(set) + "</TagSet></Tagging>";
}

// Nothing is escaped, so the arguments go into the document as they are. The case with the byte
// 0xFF relies on this to produce a document that is not UTF-8.
std::string tag(std::string_view key, std::string_view value) {
    return "<Tag><Key>" + std::string(key) + "</Key><Value>" + std::string(value) + "</Value></Tag>";
}

// Repeats whole pieces, not characters, so a two-byte letter repeated 128 times gives 256 bytes.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The line expected for shape faults found by the general checks and by the tag reader. Lifecycle
// and versioning documents use the same code with their own wording, so they do not match it.
const std::string malformed = "MalformedXML: The XML provided was not well-formed or valid";

// The rows show the order of the checks. An unclosed `acl` document is malformed, while a closed
// one is unsupported, so parsing comes before the name lookup. An unclosed lifecycle document gets
// the lifecycle reader's message, because that reader is called before the general parse. A wrong
// root is refused before the setting's own rule, as the `<Other/>` rows for CORS and encryption
// show.
TEST(SettingsValidate, EachSettingsOwnRuleAfterWellFormednessAndRoot) {
    const struct {
        std::string name;
        // The `requestPayment` document with a default namespace passes, so declaring one does not
        // disturb the matching of names. The `accelerate` rows show that the first `Status` found
        // decides: Enabled inside `<X>` passes although a later one says Off, while Off followed
        // by Enabled is refused.
        std::string document;
        // Values are compared exactly, so "enabled" and "TRUE" are refused. A public access block
        // may be empty or repeat a flag and still be "ok", but a flag name outside the known four
        // is malformed.
        std::string outcome;
    } cases[] = {
        {"cors", "<CORSConfiguration>", malformed},
        {"cors", "<CORSConfiguration/>", "InvalidRequest: Invalid CORS configuration or request"},
        {"cors", "<CORSConfiguration><CORSRule><AllowedOrigin>*</AllowedOrigin>"
                 "<AllowedMethod>GET</AllowedMethod></CORSRule></CORSConfiguration>", "ok"},
        {"cors", "<Other/>", malformed},
        {"policy", "{\"Version\":\"2012-10-17\"}",
         "MalformedPolicy: Invalid or unsupported bucket policy"},
        {"policy", "<Policy/>", "MalformedPolicy: Invalid or unsupported bucket policy"},
        {"policy",
         "{\"Statement\":{\"Effect\":\"Allow\",\"Principal\":\"*\",\"Action\":\"s3:GetObject\","
         "\"Resource\":\"arn:aws:s3:::demo/*\"}}",
         "ok"},
        {"lifecycle", "<LifecycleConfiguration/>",
         "MalformedXML: Invalid lifecycle configuration"},
        {"lifecycle", "<LifecycleConfiguration>", "MalformedXML: Invalid lifecycle configuration"},
        {"lifecycle", "<LifecycleConfiguration><Rule><Status>Enabled</Status><Expiration><Days>1"
                      "</Days></Expiration></Rule></LifecycleConfiguration>", "ok"},
        {"object-lock", "<ObjectLockConfiguration/>",
         "InvalidRequest: Invalid Object Lock configuration or retention"},
        {"website", "<WebsiteConfiguration/>", "InvalidArgument: Invalid website configuration"},
        {"website", "<WebsiteConfiguration><IndexDocument><Suffix>index.html</Suffix>"
                    "</IndexDocument></WebsiteConfiguration>", "ok"},
        {"encryption", "<ServerSideEncryptionConfiguration/>",
         "InvalidRequest: Exactly one encryption Rule required"},
        {"encryption", "<Other/>", malformed},
        {"acl", "<AccessControlPolicy/>", "NotImplemented: Configuration is not supported"},
        {"x-quoravin-reports", "<X/>", "NotImplemented: Configuration is not supported"},
        {"acl", "<AccessControlPolicy>", malformed},
        {"abac", "<AbacStatus><Status>Enabled</Status></AbacStatus>", "ok"},
        {"abac", "<AbacStatus><Status>Disabled</Status><Status>Enabled</Status></AbacStatus>",
         malformed},
        {"abac", "<AbacStatus><Status>enabled</Status></AbacStatus>", malformed},
        {"requestPayment",
         "<RequestPaymentConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
         "<Payer>Requester</Payer></RequestPaymentConfiguration>",
         "ok"},
        {"requestPayment", "<RequestPaymentConfiguration><Payer>Me</Payer>"
                           "</RequestPaymentConfiguration>", malformed},
        {"requestPayment", "<RequestPaymentConfiguration/>", malformed},
        {"accelerate", "<AccelerateConfiguration><Status>Suspended</Status>"
                       "</AccelerateConfiguration>", "ok"},
        {"accelerate", "<AccelerateConfiguration><X><Status>Enabled</Status></X>"
                       "<Status>Off</Status></AccelerateConfiguration>", "ok"},
        {"accelerate", "<AccelerateConfiguration><Status>Off</Status><Status>Enabled</Status>"
                       "</AccelerateConfiguration>", malformed},
        {"accelerate", "<AccelerateConfiguration/>", malformed},
        {"ownershipControls", "<OwnershipControls><Rule><ObjectOwnership>BucketOwnerEnforced"
                              "</ObjectOwnership></Rule></OwnershipControls>", "ok"},
        {"ownershipControls", "<OwnershipControls><Rule><ObjectOwnership>ObjectWriter"
                              "</ObjectOwnership><ObjectOwnership>ObjectWriter</ObjectOwnership>"
                              "</Rule></OwnershipControls>",
         "InvalidArgument: Invalid ownership control"},
        {"ownershipControls", "<OwnershipControls><Rule><ObjectOwnership>BucketOwner"
                              "</ObjectOwnership></Rule></OwnershipControls>",
         "InvalidArgument: Invalid ownership control"},
        {"publicAccessBlock", "<PublicAccessBlockConfiguration/>", "ok"},
        {"publicAccessBlock", "<PublicAccessBlockConfiguration><BlockPublicAcls>true"
                              "</BlockPublicAcls><BlockPublicAcls>false</BlockPublicAcls>"
                              "</PublicAccessBlockConfiguration>", "ok"},
        {"publicAccessBlock", "<PublicAccessBlockConfiguration><BlockPublicAcls>TRUE"
                              "</BlockPublicAcls></PublicAccessBlockConfiguration>", malformed},
        {"publicAccessBlock", "<PublicAccessBlockConfiguration><BlockAll>true</BlockAll>"
                              "</PublicAccessBlockConfiguration>", malformed},
        {"tagging", tagging(tag("a", "1")), "ok"},
        {"tagging", "<Other/>", malformed},
        {"versioning", "<VersioningConfiguration><Status>On</Status></VersioningConfiguration>",
         "MalformedXML: Invalid versioning configuration"},
        {"versioning", "<VersioningConfiguration><Status>Enabled</Status>"
                       "</VersioningConfiguration>", "ok"},
    };
    for (const auto& c : cases) {
        // The setting name and document are printed on failure, because many rows share a name and
        // the name alone would not identify the row.
        EXPECT_EQ(validation(c.name, c.document), c.outcome) << c.name << " " << c.document;
    }
}

// Shape faults, unfit tags and the count are three separate stages. A missing or empty key is a
// shape fault and gives the malformed line, whereas an overlong or repeated key gives the
// invalid-tag line. A missing value is no fault at all and reads as empty.
TEST(SettingsTags, ReadsPairsInOrderAndRefusesFaultsBeforeCount) {
    // This key and the value below sit exactly at their limits and must pass; the failing rows add
    // a single character to them.
    const std::string key128 = repeated("k", 128);
    const std::string value256 = repeated("v", 256);
    const std::string wide_key = repeated("\xc3\xa9", 128);  // 128 characters, 256 bytes
    const std::string invalid = "InvalidTag: Invalid or duplicate tag";
    // Builds k0 to k50, which is 51 tags against a limit of 50. The keys differ, so the duplicate
    // rule cannot fire and the count alone is at fault.
    const std::string many = [] {
        std::string set;
        for (int i = 0; i < 51; ++i) set += tag("k" + std::to_string(i), "v");
        return set;
    }();
    const struct {
        const char* name;
        std::string document;
        // In the last row a second `k0` follows the 51 tags. Both the count and the duplicate are
        // then wrong, and the expected line shows that the duplicate is reported.
        std::string outcome;
    } cases[] = {
        {"two pairs", tagging(tag("b", "2") + tag("a", "")), "b=2;a=;"},
        {"a prefixed root", "<s:Tagging xmlns:s=\"urn:x\"><s:TagSet>" + tag("a", "1") +
                                "</s:TagSet></s:Tagging>", "a=1;"},
        {"no value", tagging("<Tag><Key>k</Key></Tag>"), "k=;"},
        {"an empty set", tagging(""), ""},
        {"limits in characters", tagging(tag(key128, value256) + tag(wide_key, "")),
         key128 + "=" + value256 + ";" + wide_key + "=;"},
        {"a long key", tagging(tag(key128 + "k", "")), invalid},
        {"a long value", tagging(tag("k", value256 + "v")), invalid},
        {"a repeated key", tagging(tag("a", "1") + tag("a", "2")), invalid},
        {"no key", tagging("<Tag><Value>v</Value></Tag>"), malformed},
        {"an empty key", tagging("<Tag><Key></Key></Tag>"), malformed},
        {"two keys", tagging("<Tag><Key>a</Key><Key>b</Key></Tag>"), malformed},
        {"two values", tagging("<Tag><Key>a</Key><Value/><Value/></Tag>"), malformed},
        {"a stranger in a tag", tagging("<Tag><Key>a</Key><Note/></Tag>"), malformed},
        {"a key holding an element", tagging("<Tag><Key>a<b/></Key></Tag>"), malformed},
        {"a stranger in the set", tagging("<Label/>"), malformed},
        {"two sets", "<Tagging><TagSet/><TagSet/></Tagging>", malformed},
        {"another root", "<Tags><TagSet/></Tags>", malformed},
        {"not UTF-8", tagging(tag("a\xff", "")), malformed},
        {"too many", tagging(many), "InvalidTag: Too many tags"},
        {"a fault after too many", tagging(many + tag("k0", "again")), invalid},
    };
    for (const auto& c : cases) {
        // The row's label is printed here in place of its document.
        EXPECT_EQ(tag_outcome(c.document), c.outcome) << c.name;
    }
    // Eleven tags are one more than an object may have but well within the bucket's 50, so the
    // refusal below can come just from the limit that is passed in.
    const std::string eleven = [] {
        std::string set;
        for (int i = 0; i < 11; ++i) set += tag("k" + std::to_string(i), "v");
        return set;
    }();
    EXPECT_EQ(tag_outcome(tagging(eleven), max_object_tags), "InvalidTag: Too many tags");
}

// Goes through the ways a flag can be unset: nothing stored, an empty configuration, the text
// "false", the element missing, and a document that does not parse.
TEST(SettingsFlag, TrueOnlyForAStoredFlagReadingTrue) {
    models::s3::Bucket bucket;
    EXPECT_FALSE(flag(bucket, "BlockPublicPolicy"));
    bucket.settings["publicAccessBlock"] = "<PublicAccessBlockConfiguration/>";
    EXPECT_FALSE(flag(bucket, "BlockPublicPolicy"));
    // One document serves three lookups: a flag that reads true, one that reads false and one that
    // is not there. The second shows that a true value elsewhere does not leak into another flag's
    // answer.
    bucket.settings["publicAccessBlock"] =
        "<PublicAccessBlockConfiguration><BlockPublicPolicy>true</BlockPublicPolicy>"
        "<IgnorePublicAcls>false</IgnorePublicAcls></PublicAccessBlockConfiguration>";
    EXPECT_TRUE(flag(bucket, "BlockPublicPolicy"));
    EXPECT_FALSE(flag(bucket, "IgnorePublicAcls"));
    EXPECT_FALSE(flag(bucket, "BlockPublicAcls"));
    // The root is never closed, so parsing fails. The expected result is false and not an
    // exception, although `validate` would refuse the same text.
    bucket.settings["publicAccessBlock"] = "<PublicAccessBlockConfiguration>";
    EXPECT_FALSE(flag(bucket, "BlockPublicPolicy"));
}

// "versioning" and "abac" are settings that `validate` accepts, yet they have no not-stored code
// of their own, so they get the same 501 as "delete", which it does not support.
TEST(SettingsAbsent, NamedCodesOr501WithOneMessage) {
    // Holds the setting name, the expected code and the expected status, in that order. The
    // message is left out because one text serves all the rows.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"cors", "NoSuchCORSConfiguration", 404},
        {"tagging", "NoSuchTagSet", 404},
        {"replication", "ReplicationConfigurationNotFoundError", 404},
        {"publicAccessBlock", "NoSuchPublicAccessBlockConfiguration", 404},
        {"ownershipControls", "OwnershipControlsNotFoundError", 404},
        {"versioning", "NotImplemented", 501},
        {"abac", "NotImplemented", 501},
        {"delete", "NotImplemented", 501},
    };
    for (const auto& [name, code, status] : cases) {
        const auto error = absent(name);
        EXPECT_EQ(error.code, code) << name;
        EXPECT_EQ(error.status, status) << name;
        EXPECT_EQ(error.message, "The requested configuration does not exist") << name;
        // Feeds the error straight back, which must hold for the 501 names as well as the 404
        // ones.
        EXPECT_TRUE(is_absent(error, name));
    }
    // This error is also a 404, so a comparison by status alone would wrongly take a missing
    // bucket for a missing CORS setting.
    EXPECT_FALSE(is_absent(AwsError("NoSuchBucket", "The specified bucket does not exist", 404),
                           "cors"));
}

}  // namespace
}  // namespace quoravin::services::s3::settings
