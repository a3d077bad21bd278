/*
 * Runs upload headers through `prepare_archive_upload` for a general, an Outposts and a directory
 * bucket, and checks which storage class or refusal comes out. The fixture builds a service
 * holding the three buckets, and `prepared` turns each call into one line of text, so a single
 * table can hold classes and refusals side by side. A second test goes through the write calls
 * themselves and reads the records back, to show that the default class is stored and that a
 * refused write leaves no object.
 */
#include <gtest/gtest.h>

#include "services/s3/archive/storage_class.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/multipart/uploads.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/s3_shared_test.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3 {
namespace {

// The zone inside the name, `use1-az4`, is also the one the fixture configures and creates the
// bucket in, so all three must change together.
const std::string kDirectoryBucket = "abc--use1-az4--x-s3";

// GoogleTest constructs the fixture anew for each test, so the setup below runs before every one
// of them.
struct UploadRules : ::testing::Test {
    UploadRules() : s3(S3::with_limits(testing::memory_s3(), {})) {
        s3->directory().set_directory_config({{"use1-az4", "us-east-1"}});
        testing::create_general_and_outpost(*s3);
        s3->directory().create_directory_bucket(kDirectoryBucket, "us-east-1", "use1-az4");
    }

    // The class an upload is stored with ("class=…", "class=none" when it names none), else the
    // refusal.
    std::string prepared(const std::string& bucket, Headers headers) const {
        return test_support::outcome_line(
            [&] {
                // `headers` is this helper's own copy, and the call may add a class to it; the
                // lookup after it reads what the call left there. With no headers given, the
                // outpost bucket yields "class=OUTPOSTS" and the general one "class=none".
                s3->objects().prepare_archive_upload(bucket, headers);
                const auto found = headers.find("x-amz-storage-class");
                return "class=" + (found == headers.end() ? "none" : found->second);
            },
            {.form = "{code} {status} {message}"});
    }

    std::shared_ptr<S3> s3;
};

// Class names are matched with their case, so "glacier" is refused on a general bucket. The
// missing bucket is refused even without headers, because the bucket is looked up before any
// header rule runs.
TEST_F(UploadRules, EachKindOfBucketStoresItsOwnClasses) {
    // A wrong class and archive state share one refusal on these two kinds of bucket, since
    // `off_class_upload` joins both checks; a general bucket has a message for each.
    const std::string outposts = "InvalidStorageClass 400 Outposts requires OUTPOSTS storage";
    const std::string directory = "InvalidArgument 400 Invalid directory storage state";
    const struct {
        std::string bucket;
        Headers headers;
        std::string outcome;
    } cases[] = {
        {"general", {}, "class=none"},
        {"general", {{"x-amz-storage-class", "GLACIER_IR"}}, "class=GLACIER_IR"},
        {"general", {{"x-amz-storage-class", "DEEP_ARCHIVE"}}, "class=DEEP_ARCHIVE"},
        {"general", {{"x-amz-storage-class", "glacier"}},
         "InvalidStorageClass 400 Unsupported local storage class"},
        {"general", {{"x-amz-storage-class", "EXPRESS_ONEZONE"}},
         "InvalidStorageClass 400 Unsupported local storage class"},
        {"general", {{"x-amz-storage-class", "OUTPOSTS"}},
         "InvalidStorageClass 400 Unsupported local storage class"},
        {"general", {{"x-amz-restore", "ongoing-request=\"false\""}},
         "InvalidArgument 400 Archive state is managed by S3"},
        {"general", {{"x-quoravin-archive-tier", "ARCHIVE_ACCESS"}},
         "InvalidArgument 400 Archive state is managed by S3"},
        {"outpost", {}, "class=OUTPOSTS"},
        {"outpost", {{"x-amz-storage-class", "OUTPOSTS"}}, "class=OUTPOSTS"},
        {"outpost", {{"x-amz-server-side-encryption", "AES256"}}, "class=OUTPOSTS"},
        {"outpost", {{"x-amz-server-side-encryption-customer-algorithm", "AES256"}}, "class=OUTPOSTS"},
        {"outpost", {{"x-amz-server-side-encryption", "aws:kms"}},
         "NotImplemented 501 Outposts supports SSE-S3 and SSE-C; KMS is unavailable"},
        {"outpost", {{"x-amz-server-side-encryption-aws-kms-key-id", "k"}},
         "NotImplemented 501 Outposts supports SSE-S3 and SSE-C; KMS is unavailable"},
        // The encryption refusal comes first.
        {"outpost", {{"x-amz-storage-class", "STANDARD"}, {"x-amz-server-side-encryption", "aws:kms"}},
         "NotImplemented 501 Outposts supports SSE-S3 and SSE-C; KMS is unavailable"},
        {"outpost", {{"x-amz-storage-class", "STANDARD"}}, outposts},
        {"outpost", {{"x-amz-restore", "ongoing-request=\"true\""}}, outposts},
        {"outpost", {{"x-quoravin-archive-restore", "{}"}}, outposts},
        {kDirectoryBucket, {}, "class=EXPRESS_ONEZONE"},
        {kDirectoryBucket, {{"x-amz-storage-class", "EXPRESS_ONEZONE"}}, "class=EXPRESS_ONEZONE"},
        {kDirectoryBucket, {{"x-amz-storage-class", "STANDARD"}}, directory},
        {kDirectoryBucket, {{"x-amz-restore", "ongoing-request=\"true\""}}, directory},
        {kDirectoryBucket, {{"x-quoravin-archive-tier", "ARCHIVE_ACCESS"}}, directory},
        {"missing", {}, "NoSuchBucket 404 The specified bucket does not exist"},
    };
    for (const auto& test : cases) {
        std::string named;
        // Several rows share a bucket, so a failure also prints the headers, as in
        // "x-amz-storage-class=STANDARD ".
        for (const auto& [name, value] : test.headers) named += name + "=" + value + " ";
        EXPECT_EQ(prepared(test.bucket, test.headers), test.outcome) << test.bucket << " " << named;
    }
}

TEST_F(UploadRules, WritesStoreTheDefaultClassAndRefusalsStoreNothing) {
    s3->objects().put_object("outpost", "k", "body", {}, {});
    s3->uploads().initiate_upload(kDirectoryBucket, "k", {}, {});
    EXPECT_EQ(
        s3->objects().metadata("outpost", "k", std::nullopt)->headers.at("x-amz-storage-class"),
        "OUTPOSTS");
    // The bucket was created by this test's fixture, so its first entry is the upload begun above.
    EXPECT_EQ(s3->bucket(kDirectoryBucket)->uploads.begin()->second->headers.at("x-amz-storage-class"),
              "EXPRESS_ONEZONE");
    // The key differs from the "k" written earlier, so finding it afterwards could only mean that
    // this refused call stored something.
    EXPECT_THROW(s3->objects().put_object("outpost", "refused", "body",
                                          {{"x-amz-storage-class", "GLACIER"}}, {}),
                 models::error::AwsError);
    EXPECT_FALSE(s3->bucket("outpost")->objects.contains("refused"));
}

}  // namespace
}  // namespace quoravin::services::s3
