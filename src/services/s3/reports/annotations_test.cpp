/*
 * Drives the annotation operations end to end on an in-memory service: bytes go through an
 * encrypting store, the catalog is in memory and the reports provider is a recording fake. The
 * fixture prepares a bucket "src" with one object "k" and an enabled annotation table. Its two
 * helpers turn results and thrown errors into plain strings, so a test compares one value whether
 * the call worked or was refused. Most cases go through the public operations; a few reach into
 * bucket state, the metadata projection or the document helpers for what those operations do not
 * expose.
 */
#include "services/s3/reports/annotations.hpp"

#include <gtest/gtest.h>

#include <array>

#include "clients/catalog/protection.hpp"
#include "clients/encrypted_objects.hpp"
#include "test_support/memory_objects.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/metadata.hpp"
#include "services/s3/reports/versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_reports_provider.hpp"

namespace quoravin::services::s3::reports {
namespace {

using nlohmann::json;
using testing::outcome;

// The encryption wraps a plain memory store under a fixed 32-byte key, so seals made during a test
// can be opened again by the same service. Each call builds a separate store, and tests share no
// objects.
std::shared_ptr<clients::objects::ObjectStore> sealed_store() {
    std::array<unsigned char, 32> key{};
    key.fill(9);
    return std::make_shared<clients::encrypted_objects::EncryptedObjects>(
        std::make_shared<clients::objects::MemoryObjects>(),
        clients::catalog::protection::SecretProtector::from_key(key), 0);
}

json annotated_configuration(std::string state) {
    return {{"JournalTableConfiguration", {{"RecordExpiration", {{"Expiration", "DISABLED"}}}}},
            {"AnnotationTableConfiguration", {{"ConfigurationState", state}}}};
}

// GoogleTest constructs the fixture anew for each test, so annotations never carry over. The order
// of the constructor matters: the bucket must exist before the object and the metadata
// configuration, and the annotation table must be enabled before any test writes an annotation.
struct AnnotationsFixture : ::testing::Test {
    AnnotationsFixture()
        : s3(S3::persistent(sealed_store(), std::make_shared<testing::MemoryCatalog>(),
                            std::make_shared<ids::RandomIds>(),
                            std::make_shared<clock::ManualClock>(
                                models::s3::Instant(std::chrono::hours(24 * 20000))))) {
        s3->reports().set_reports_provider(std::make_shared<testing::RecordingReports>());
        s3->bucket_settings().create_bucket_with_acl("src", "us-east-1", std::nullopt);
        s3->objects().put_object("src", "k", "body", {}, {});
        s3->reports().configure_metadata("src", "v2", annotated_configuration("ENABLED"));
    }
    // Gives "passed" or "code status message". The version is left unset, so the write goes to the
    // key's current version; `etag` is the optional precondition on the object.
    std::string put(const std::string& name, const std::string& payload,
                    const std::optional<std::string>& etag = std::nullopt,
                    const std::string& key = "k") {
        return outcome(
            [&] { s3->reports().put_annotation("src", key, std::nullopt, name, payload, etag); });
    }
    // Gives the base64 payload on success and only the error code on refusal. Exceptions other
    // than AwsError escape and fail the test.
    std::string got(const std::string& name, const std::string& key = "k") {
        try {
            return s3->reports().annotation("src", key, std::nullopt, name)["payload"];
        } catch (const AwsError& error) {
            return error.code;
        }
    }
    std::shared_ptr<S3> s3;
};

// Names are tried on both sides of 256 characters and payloads on both sides of 65,536 bytes. The
// name "next\xC2\x85line" holds U+0085, a control character that takes two bytes in UTF-8, so a
// check for bytes below 0x20 alone would let it through; "é ok" shows that other non-ASCII text is
// accepted.
TEST_F(AnnotationsFixture, NamesAndPayloadSizes) {
    const std::string bad_name = "InvalidArgument 400 Invalid annotation name";
    const std::string bad_size =
        "InvalidArgument 400 Annotation payload must contain 1 to 65536 bytes";
    const struct {
        std::string name;
        std::string payload;
        std::string expected;
    } cases[] = {
        {std::string(256, 'n'), "x", "passed"},
        {std::string(257, 'n'), "x", bad_name},
        {"", "x", bad_name},
        {"tab\there", "x", bad_name},
        {"next\xC2\x85line", "x", bad_name},
        {"del\x7F", "x", bad_name},
        {"é ok", "x", "passed"},
        {"empty", "", bad_size},
        {"large", std::string(65537, 'p'), bad_size},
        {"largest", std::string(65536, 'p'), "passed"},
    };
    for (const auto& row : cases) {
        // The row's name labels a failure, cut to 20 bytes because some names run to 257.
        EXPECT_EQ(put(row.name, row.payload), row.expected) << row.name.substr(0, 20);
    }
}

TEST_F(AnnotationsFixture, RecordsOpenOnlyWhereTheyWereSealed) {
    ASSERT_EQ(put("greeting", "hello"), "passed");
    const auto record = s3->reports().annotation("src", "k", std::nullopt, "greeting");
    // The payload comes back in base64, while the size below counts the 5 plain bytes of "hello",
    // not the 8 encoded characters.
    EXPECT_EQ(record["payload"], "aGVsbG8=");
    EXPECT_EQ(record["version"], "null");
    EXPECT_EQ(record["size"], 5);
    EXPECT_EQ(record["etag"].get<std::string>().size(), 66u);
    EXPECT_EQ(got("missing"), "NoSuchAnnotation");
    // The sealed document copied onto another key (another body) does not open there.
    s3->objects().put_object("src", "other", "different", {}, {});
    // Editing the state directly bypasses put_annotation, which would seal the payload afresh for
    // the new key. The version is copied, changed and put back, so only the header moves while key
    // and body differ from those in the seal.
    s3->state().update("src", [](models::s3::Bucket& working) {
        const auto from = find(working, "k", std::nullopt);
        models::s3::Object moved = *find(working, "other", std::nullopt);
        moved.headers[std::string(annotations_header)] =
            from->headers.at(std::string(annotations_header));
        replace(working, "other", models::s3::seal(std::move(moved)));
    });
    // Any result but the plaintext will do here, an error code included. The next check shows that
    // the original record was not harmed by the copy.
    EXPECT_NE(got("greeting", "other"), "aGVsbG8=");
    EXPECT_EQ(got("greeting"), "aGVsbG8=");
    // A new body of the same key drops the old version's annotations.
    s3->objects().put_object("src", "k", "new body", {}, {});
    EXPECT_EQ(got("greeting"), "NoSuchAnnotation");
}

TEST_F(AnnotationsFixture, LimitsPreconditionsAndDeletion) {
    // Fills the version to its limit with n0 to n99; the next new name would be the 101st.
    for (int n = 0; n < 100; ++n) ASSERT_EQ(put("n" + std::to_string(n), "x"), "passed");
    EXPECT_EQ(put("one-more", "x"), "TooManyAnnotations 400 At most 100 annotations per version");
    // Replacing an existing name adds nothing to the count, so it passes even at the limit.
    EXPECT_EQ(put("n5", "replaced"), "passed");
    // The precondition is compared with the ETag of the object, not with that of the annotation.
    const auto etag = s3->objects().metadata("src", "k", std::nullopt)->etag;
    EXPECT_EQ(put("n6", "x", std::string("\"other\"")), "PreconditionFailed 412 Object changed");
    EXPECT_EQ(put("n6", "y", etag), "passed");
    // Deleting a name that does not exist succeeds, so a delete can be repeated.
    EXPECT_EQ(outcome([&] {
                  s3->reports().delete_annotation("src", "k", std::nullopt, "absent", std::nullopt);
              }),
              "passed");
    EXPECT_EQ(outcome([&] {
                  s3->reports().delete_annotation("src", "k", std::nullopt, "n1", std::string("x"));
              }),
              "PreconditionFailed 412 Object changed");
    for (int n = 0; n < 100; ++n) {
        s3->reports().delete_annotation("src", "k", std::nullopt, "n" + std::to_string(n),
                                        std::nullopt);
    }
    // Removing the last annotation removes the header too, instead of leaving an empty document
    // behind.
    EXPECT_FALSE(s3->objects()
                     .metadata("src", "k", std::nullopt)
                     ->headers.contains(std::string(annotations_header)));
}

TEST_F(AnnotationsFixture, ListingPagesAndCounts) {
    for (const auto* name : {"c", "a", "b", "other"}) put(name, "x");
    // The page limits 0 and 101 are both refused, with the same error as a bad configuration.
    EXPECT_EQ(outcome([&] {
                  s3->reports().list_annotations("src", "k", std::nullopt, "", 0, std::nullopt);
              }),
              "InvalidArgument 400 Invalid reporting configuration");
    EXPECT_EQ(outcome([&] {
                  s3->reports().list_annotations("src", "k", std::nullopt, "", 101, std::nullopt);
              }),
              "InvalidArgument 400 Invalid reporting configuration");
    // The names were written as c, a, b, other but are listed in sorted order, two to a page.
    auto first = s3->reports().list_annotations("src", "k", std::nullopt, "", 2, std::nullopt);
    EXPECT_EQ(first["names"], json::array({"a", "b"}));
    EXPECT_EQ(first["version"], "null");
    ASSERT_TRUE(first["next"].is_string());
    auto second = s3->reports().list_annotations("src", "k", std::nullopt, "", 2,
                                                 first["next"].get<std::string>());
    EXPECT_EQ(second["names"], json::array({"c", "other"}));
    // The second page is full as well, yet has no token: one is given only when names remain.
    EXPECT_TRUE(second["next"].is_null());
    // Another prefix is another listing: the token does not belong to it.
    EXPECT_NE(outcome([&] {
                  s3->reports().list_annotations("src", "k", std::nullopt, "o", 2,
                                                 first["next"].get<std::string>());
              }),
              "passed");
}

TEST_F(AnnotationsFixture, WritesNeedTheAnnotationTable) {
    const std::string refused =
        "InvalidBucketState 400 Enable the metadata annotation table "
        "before writing annotations";
    s3->reports().update_metadata("src", "AnnotationTableConfiguration",
                                  {{"ConfigurationState", "DISABLED"}});
    EXPECT_EQ(put("a", "x"), refused);
    // Without any metadata configuration the refusal is the same as with a disabled table. The
    // kind "metadata" needs no id.
    s3->reports().delete_report_configuration("src", "metadata", std::nullopt);
    EXPECT_EQ(put("a", "x"), refused);
}

TEST_F(AnnotationsFixture, AnnotationRowsInNameOrder) {
    put("b", "second");
    put("a", "first");
    const auto bucket = s3->bucket("src");
    const auto projection = metadata_projection(*bucket, reports::state(*bucket),
                                                {{"kind", "annotation"}}, {}, &s3->state());
    // ASSERT stops the test here, so the indexing below cannot run past a shorter result.
    ASSERT_EQ(projection.rows.size(), 2u);
    EXPECT_EQ(projection.rows[0]["annotation_name"], "a");
    EXPECT_EQ(projection.rows[0]["annotation_payload"], "Zmlyc3Q=");
    EXPECT_EQ(projection.rows[0]["version_id"], "null");
    EXPECT_EQ(projection.rows[1]["annotation_name"], "b");
    EXPECT_TRUE(projection.rows[1]["modified"].is_string());
}

// Needs no service: the helpers work on a bare Object. The last two rows show that the header
// counts as well as its value, since "AES256" passes as server-side encryption but is refused as a
// customer algorithm.
TEST(AnnotationParent, OnlyUnencryptedAndSseS3) {
    const std::string refused =
        "NotImplemented 501 Annotations currently support SSE-S3 parent "
        "objects only; parent-key encryption inheritance is unavailable";
    const struct {
        models::s3::Headers headers;
        std::string expected;
    } cases[] = {
        {{}, "passed"},
        {{{"x-amz-server-side-encryption", "AES256"}}, "passed"},
        {{{"x-amz-server-side-encryption", "aws:kms"}}, refused},
        {{{"x-amz-server-side-encryption-customer-algorithm", "AES256"}}, refused},
    };
    for (const auto& row : cases) {
        models::s3::Object version;
        version.headers = row.headers;
        EXPECT_EQ(outcome([&] { validate_annotation_parent(version); }), row.expected);
    }
    models::s3::Object version;
    version.blob = "x";
    // An unset version id is written as null and not left out, so every part keeps its position in
    // the array.
    EXPECT_EQ(annotation_context("b", "k", version, "n"),
              R"(["s3-annotation-v1","b","k","x",null,"n"])");
    // "[1]" parses as JSON, so this reaches the check for an object and not merely a parse
    // failure.
    version.headers[std::string(annotations_header)] = "[1]";
    EXPECT_EQ(outcome([&] { annotations(version); }),
              "InternalFailure 500 Invalid annotation state");
}

}  // namespace
}  // namespace quoravin::services::s3::reports
