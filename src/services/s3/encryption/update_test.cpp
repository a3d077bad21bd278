/*
 * Drives `update_object_encryption` through an `S3` server built on in-memory test doubles, with a
 * fresh server and bucket for each test. The tests put objects, run `update`, which reduces a call
 * to one comparable string, and then read the record and the decrypted body back. A successful
 * move is judged by headers, blob identity and body, a refusal by the bucket snapshot staying the
 * same. The store and the key provider stay reachable from the fixture, so a test can look for a
 * blob directly or make one KMS action fail.
 */
#include <gtest/gtest.h>

#include "services/s3/bucket_settings.hpp"
#include "services/s3/stored_encryption/encryption.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/protection/documents.hpp"
#include "services/s3/protection/locks.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_encryption.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3 {
namespace {
namespace reencryption {

using testing::FakeKeys;
using testing::outcome;

const models::caller::Caller kUser{"arn:aws:iam::000000000000:user/alice", "alice", "AKIDALICE",
                                   ""};
const std::string kFirst = FakeKeys::arn("first");
const std::string kSecond = FakeKeys::arn("second");

// A server whose store seals every plain body (SSE-S3), with a versioned Object Lock bucket.
struct UpdateFixture : ::testing::Test {
    // The manual clock stands at midnight on 2030-01-01, so a retention of one hour stays in force
    // for the whole test.
    UpdateFixture()
        : store(std::make_shared<testing::TestObjects>(true)),
          s3(S3::with_limits(
              S3::persistent(store, std::make_shared<testing::MemoryCatalog>(),
                             std::make_shared<ids::RandomIds>(),
                             std::make_shared<clock::ManualClock>(
                                 *models::date_time::parse_rfc3339("2030-01-01T00:00:00Z"))),
              {})),
          keys(std::make_shared<FakeKeys>()) {
        s3->encryption().set_encryption_provider(keys);
        // The final `true` asks for Object Lock, which in S3 goes with versioning. The refusal
        // test needs the former for its holds and retentions, and the version test needs the
        // latter to keep two records under one key.
        s3->bucket_settings().create_bucket_with_acl("bkt", "us-east-1", std::nullopt, true);
    }

    // Reads through the decrypting reader, so a match shows that the headers, the wrapped key and
    // the blob still belong together.
    std::string body(const std::string& key, const std::optional<std::string>& version = {}) {
        const auto record = s3->objects().metadata("bkt", key, version);
        auto reader = s3->objects().open_object_reader_encrypted(
            "bkt", key, version, 0, record->size, record->blob, {}, kUser);
        std::string out(record->size, '\0');
        // Cut to the bytes actually read, so a short read gives a shorter string and not one
        // padded with zero bytes.
        out.resize(clients::objects::read_fully(*reader, out.data(), out.size()));
        return out;
    }
    // Gives "passed" or the error as code, status and message, for example "NoSuchKey 404 The
    // specified key does not exist", so one comparison covers all three.
    std::string update(const std::string& key, const std::string& arn,
                       const std::optional<std::string>& version = {}) {
        return outcome(
            [&] { s3->encryption().update_object_encryption("bkt", key, version, arn, kUser); });
    }

    std::shared_ptr<testing::TestObjects> store;
    std::unique_ptr<S3> s3;
    std::shared_ptr<FakeKeys> keys;
};

TEST_F(UpdateFixture, AnSseS3BodyMovesIntoANewKmsBlob) {
    const std::string data(200'000, 'd');
    const auto old = s3->objects().put_object("bkt", "k", data, {}, {});
    // Establishes the starting point: without SSE-S3 on the stored object, the call below would
    // not reach the branch that copies the body.
    ASSERT_EQ(old->headers.at("x-amz-server-side-encryption"), "AES256");
    EXPECT_EQ(update("k", kFirst), "passed");
    const auto moved = s3->objects().metadata("bkt", "k", std::nullopt);
    EXPECT_NE(moved->blob, old->blob);
    EXPECT_EQ(moved->headers.at("x-amz-server-side-encryption"), "aws:kms");
    EXPECT_EQ(moved->headers.at("x-amz-server-side-encryption-aws-kms-key-id"), kFirst);
    EXPECT_EQ(moved->headers.at(encryption::kEncryptionSizeHeader), "266868");
    // Re-encryption must not look like a new write: ETag, size, modification time and version id
    // stay as they were while the blob and the encryption headers change.
    EXPECT_EQ((std::tuple{moved->etag, moved->size, moved->modified, moved->version_id}),
              (std::tuple{old->etag, old->size, old->modified, old->version_id}));
    EXPECT_EQ(body("k"), data);
    EXPECT_THROW(store->size(old->blob), models::error::AwsError);  // the plain blob is gone
    // Under KMS, a second move keeps the blob and rewraps the one data key.
    EXPECT_EQ(update("k", kSecond), "passed");
    const auto rewrapped = s3->objects().metadata("bkt", "k", std::nullopt);
    // An unchanged blob beside a changed envelope is what tells a rewrap from a second copy.
    EXPECT_EQ(rewrapped->blob, moved->blob);
    EXPECT_EQ(rewrapped->headers.at("x-amz-server-side-encryption-aws-kms-key-id"), kSecond);
    EXPECT_NE(rewrapped->headers.at(std::string(encryption::envelope_header)),
              moved->headers.at(std::string(encryption::envelope_header)));
    // Reading the same bytes back shows that the data key survived being wrapped under the second
    // key.
    EXPECT_EQ(body("k"), data);
}

// Two puts to one key leave "one" as the older version. Naming its version id must move that
// record and leave the current one alone.
TEST_F(UpdateFixture, ANonCurrentVersionChangesAlone) {
    const auto first = s3->objects().put_object("bkt", "k", "one", {}, {});
    const auto second = s3->objects().put_object("bkt", "k", "two", {}, {});
    EXPECT_EQ(update("k", kFirst, first->version_id), "passed");
    // Compares the record pointers, not their contents: the current version must still be the very
    // record that the second put returned.
    EXPECT_EQ(s3->objects().metadata("bkt", "k", std::nullopt), second);
    EXPECT_EQ(s3->objects()
                  .metadata("bkt", "k", first->version_id)
                  ->headers.at("x-amz-server-side-encryption"),
              "aws:kms");
    EXPECT_EQ(body("k", first->version_id), "one");
}

// Sets up one object for each kind of refusal, then checks the exact error and that nothing was
// committed.
TEST_F(UpdateFixture, RefusalsInOrderChangeNothing) {
    const auto plain = s3->objects().put_object("bkt", "plain", "p", {}, {});
    s3->objects().put_object("bkt", "held", "h", {}, {});
    s3->locks().set_protection("bkt", "held", std::nullopt, std::nullopt, true, false);
    s3->objects().put_object("bkt", "compliance", "c", {}, {});
    s3->locks().set_protection(
        "bkt", "compliance", std::nullopt,
        protection::Retention{"COMPLIANCE", s3->clock().now() + std::chrono::hours(1)},
        std::nullopt, false);
    s3->objects().put_object("bkt", "governed", "g", {}, {});
    // GOVERNANCE is refused only through its date: the clock reads 00:00 and the retention ends at
    // 01:00. The COMPLIANCE object above is refused by its mode alone.
    s3->locks().set_protection(
        "bkt", "governed", std::nullopt,
        protection::Retention{"GOVERNANCE", s3->clock().now() + std::chrono::hours(1)},
        std::nullopt, false);
    // The SSE-C object takes a longer way in: a write is first prepared from the customer key
    // headers, then handed to the put together with those headers. The key is 32 bytes long, as
    // AES-256 requires, and the declared size of 1 matches the one-byte body.
    Headers customer = testing::customer_headers(std::string(32, 'C'));
    const auto sealed = s3->encryption().encryption_write("bkt", customer, kUser);
    clients::objects::ViewReader reader("c");
    s3->objects().put_reader_context("bkt", "customer", 1, reader, customer, {}, std::nullopt,
                                     std::nullopt, {}, std::nullopt, sealed);
    // Kept to compare the snapshot pointer later, so a refused call has to leave this same
    // snapshot in place.
    const auto before = s3->bucket("bkt");
    // The first row breaks two rules at once, a foreign key ARN and a missing object, and expects
    // the ARN error; that fixes the order of the checks. Rows that name an existing object with
    // `kFirst` get past the ARN check and fail on the state of the object itself.
    const struct {
        const char* label;
        std::string key;
        std::string arn;
        std::string expected;
    } cases[] = {
        {"another account's key, before the lookup", "missing",
         "arn:aws:kms:us-east-1:111111111111:key/x",
         "InvalidRequest 400 Same-account KMS key ARN required"},
        {"a key id", "plain", "first", "InvalidRequest 400 Same-account KMS key ARN required"},
        {"a missing key", "missing", kFirst, "NoSuchKey 404 The specified key does not exist"},
        {"a legal hold", "held", kFirst, "AccessDenied 403 Access Denied"},
        {"a compliance retention", "compliance", kFirst, "AccessDenied 403 Access Denied"},
        {"a governance retention in force", "governed", kFirst, "AccessDenied 403 Access Denied"},
        {"an SSE-C source", "customer", kFirst,
         "InvalidRequest 400 Only SSE-S3 and SSE-KMS sources supported"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(update(test.key, test.arn), test.expected) << test.label;
    }
    EXPECT_EQ(s3->bucket("bkt"), before);
    // Set only after the table has run, so those rows meet no KMS refusal. "plain" passes the
    // object checks, which makes the KMS permission the step that stops it.
    keys->refused_action = "ReEncryptTo";
    EXPECT_EQ(update("plain", kFirst), "AccessDeniedException 403 KMS access denied");
    EXPECT_EQ(s3->bucket("bkt"), before);
    // The original blob must still be in the store, since a refused move may not delete the body
    // that the record points to.
    EXPECT_NO_THROW(store->size(plain->blob));
}

}  // namespace reencryption
}  // namespace
}  // namespace quoravin::services::s3
