/*
 * Exercises the encryption document check and the cache of parsed defaults. Small builders
 * assemble XML text, a table pairs each text with the expected result as one string, and a loop
 * parses each row and compares. The cache test uses a capacity of 2 so that a few documents are
 * enough to overflow it, and its steps depend on their order.
 */
#include "services/s3/encryption/configuration.hpp"

#include <gtest/gtest.h>

#include "models/xml_reader.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3::encryption {
namespace {

using testing::outcome;

// A configuration whose rule holds `rule`, under a root of the published namespace or none.
std::string document(std::string_view rule, bool namespaced = false) {
    // The rule text goes in unescaped and unchecked, so a case can pass no rule, two rules or a
    // foreign element. The namespaced form shows that elements are matched by local name.
    return std::string("<ServerSideEncryptionConfiguration") +
           (namespaced ? " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" : ">") +
           std::string(rule) + "</ServerSideEncryptionConfiguration>";
}

// Puts `inside` in the one place where the algorithm and key belong. Cases that need a sibling
// such as BucketKeyEnabled, or a repeated default element, write out the whole rule instead.
std::string by_default(std::string_view inside) {
    return "<Rule><ApplyServerSideEncryptionByDefault>" + std::string(inside) +
           "</ApplyServerSideEncryptionByDefault></Rule>";
}

// Rows expect the message of the first check that fails, so they also pin the order of the checks.
// A Rule inside the default is reported as an unsupported default, while a Rule inside
// BucketKeyEnabled gets past the child checks and is caught by the count over the whole document.
// The row with spaces around AES256 shows that the value is not trimmed before it is compared.
TEST(SseConfiguration, ValidationTable) {
    const std::string aes = "<SSEAlgorithm>AES256</SSEAlgorithm>";
    const std::string kms = "<SSEAlgorithm>aws:kms</SSEAlgorithm>";
    const std::string key = "<KMSMasterKeyID>k1</KMSMasterKeyID>";
    // `outcome` is "passed" when nothing is thrown; otherwise it is the error code, the HTTP
    // status and the message, separated by spaces.
    const struct {
        std::string label;
        std::string text;
        std::string outcome;
    } cases[] = {
        {"AES256", document(by_default(aes)), "passed"},
        {"namespaced", document(by_default(aes), true), "passed"},
        {"aws:kms with a key", document(by_default(kms + key)), "passed"},
        {"aws:kms:dsse with a key",
         document(by_default("<SSEAlgorithm>aws:kms:dsse</SSEAlgorithm>" + key)), "passed"},
        {"bucket key false",
         document("<Rule><ApplyServerSideEncryptionByDefault>" + aes +
                  "</ApplyServerSideEncryptionByDefault><BucketKeyEnabled>false"
                  "</BucketKeyEnabled></Rule>"),
         "passed"},
        {"text and comments between elements",
         document("<Rule> <!-- note --> <ApplyServerSideEncryptionByDefault> " + aes +
                  " </ApplyServerSideEncryptionByDefault> </Rule>"),
         "passed"},
        {"no rule", document(""), "InvalidRequest 400 Exactly one encryption Rule required"},
        {"two rules", document(by_default(aes) + by_default(aes)),
         "InvalidRequest 400 Exactly one encryption Rule required"},
        {"another child of the root", document("<Other/>"),
         "InvalidRequest 400 Exactly one encryption Rule required"},
        {"another setting", document("<Rule><Other/></Rule>"),
         "InvalidRequest 400 Unsupported or duplicate encryption setting"},
        {"a repeated default",
         document("<Rule><ApplyServerSideEncryptionByDefault>" + aes +
                  "</ApplyServerSideEncryptionByDefault><ApplyServerSideEncryptionByDefault>" +
                  aes + "</ApplyServerSideEncryptionByDefault></Rule>"),
         "InvalidRequest 400 Unsupported or duplicate encryption setting"},
        {"an empty rule", document("<Rule/>"), "InvalidRequest 400 Encryption default required"},
        {"only a bucket key", document("<Rule><BucketKeyEnabled>false</BucketKeyEnabled></Rule>"),
         "InvalidRequest 400 Encryption default required"},
        {"another default field", document(by_default(aes + "<Other/>")),
         "InvalidRequest 400 Unsupported or duplicate encryption default"},
        {"a repeated algorithm", document(by_default(aes + aes)),
         "InvalidRequest 400 Unsupported or duplicate encryption default"},
        {"an algorithm with children",
         document(by_default("<SSEAlgorithm><X>AES256</X></SSEAlgorithm>")),
         "InvalidRequest 400 Unsupported or duplicate encryption default"},
        {"a rule inside the default", document(by_default(aes + "<Rule/>")),
         "InvalidRequest 400 Unsupported or duplicate encryption default"},
        {"a rule inside the bucket key",
         document("<Rule><ApplyServerSideEncryptionByDefault>" + aes +
                  "</ApplyServerSideEncryptionByDefault><BucketKeyEnabled><Rule/>"
                  "</BucketKeyEnabled></Rule>"),
         "InvalidRequest 400 Exactly one encryption rule required"},
        {"no algorithm", document(by_default(key)), "InvalidRequest 400 Algorithm required"},
        {"an empty algorithm", document(by_default("<SSEAlgorithm></SSEAlgorithm>")),
         "InvalidRequest 400 Algorithm required"},
        {"an algorithm with spaces", document(by_default("<SSEAlgorithm> AES256 </SSEAlgorithm>")),
         "InvalidRequest 400 Invalid encryption algorithm"},
        {"aws:kms without a key", document(by_default(kms)),
         "InvalidRequest 400 Local KMS key ID required"},
        {"AES256 with a key", document(by_default(aes + key)),
         "InvalidRequest 400 AES256 does not accept KMS key"},
        {"bucket key true",
         document("<Rule><ApplyServerSideEncryptionByDefault>" + aes +
                  "</ApplyServerSideEncryptionByDefault><BucketKeyEnabled>true"
                  "</BucketKeyEnabled></Rule>"),
         "NotImplemented 501 S3 Bucket Keys unsupported"},
        {"bucket key FALSE",
         document("<Rule><ApplyServerSideEncryptionByDefault>" + aes +
                  "</ApplyServerSideEncryptionByDefault><BucketKeyEnabled>FALSE"
                  "</BucketKeyEnabled></Rule>"),
         "NotImplemented 501 S3 Bucket Keys unsupported"},
    };
    for (const auto& row : cases) {
        const auto parsed = models::xml_reader::read(row.text);
        // Each row must be well-formed XML, since the check takes a parsed document. The assertion
        // also stops the test before a null result would be dereferenced below.
        ASSERT_TRUE(parsed) << row.label;
        EXPECT_EQ(outcome([&] { validate_configuration(*parsed); }), row.outcome) << row.label;
    }
}

TEST(SseConfiguration, DefaultsAreReadOncePerText) {
    Defaults defaults(2);
    const auto kms =
        document(by_default("<SSEAlgorithm>aws:kms</SSEAlgorithm>"
                            "<KMSMasterKeyID>k1</KMSMasterKeyID>"));
    // First entry of the two that fit. The test keeps the pointer so that the next lookup can be
    // compared with it.
    const auto first = defaults.of(kms);
    EXPECT_EQ(first->algorithm, "aws:kms");
    EXPECT_EQ(first->kms_key_id, "k1");
    // Compares the shared pointers and not their contents: a second parse would give an equal
    // default at another address and fail here.
    EXPECT_EQ(defaults.of(kms), first);  // the same text: not parsed again
    // Second entry, which fills the cache without clearing it, because the size was 1 when it was
    // checked.
    const auto aes = defaults.of(document(by_default("<SSEAlgorithm>AES256</SSEAlgorithm>")));
    EXPECT_EQ(aes->algorithm, "AES256");
    // A document that names no key leaves the field unset, which differs from an empty key id.
    EXPECT_FALSE(aes->kms_key_id);
    // The first text is valid UTF-8 but an unfinished tag, so the parser refuses it; the second
    // starts with a byte that UTF-8 never allows. Both throw before anything is inserted, so the
    // cache still holds two entries.
    for (const std::string broken : {"<broken", "\xff<a/>"}) {
        EXPECT_EQ(outcome([&] { defaults.of(broken); }),
                  "InternalFailure 500 Encrypted object authentication failed");
    }
    // Past its capacity it starts again, and still answers.
    defaults.of(document(by_default("<SSEAlgorithm>aws:kms:dsse</SSEAlgorithm>")));
    // The third document found two entries, cleared them and left only itself. This text is
    // therefore parsed again, and the test checks the value, not the pointer, because the new
    // default is another object than `first`.
    EXPECT_EQ(defaults.of(kms)->kms_key_id, "k1");
}

}  // namespace
}  // namespace quoravin::services::s3::encryption
