#include "services/s3/access.hpp"

#include <gtest/gtest.h>

#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/source.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_encryption.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3 {
namespace {

using testing::MemoryCatalog;
using testing::TestObjects;

std::string refusal(const std::function<void()>& step) {
    return test_support::outcome_line(step, {.form = "{code} {status}", .passed = "ok"});
}

struct AccessFixture : ::testing::Test {
    AccessFixture() : s3(testing::memory_s3()), access(s3), source(s3) {
        s3->bucket_settings().create_bucket_with_acl("full", "us-east-1", std::nullopt);
        s3->bucket_settings().create_bucket_with_acl("empty", "us-east-1", std::nullopt);
        for (const std::string key : {"a", "ab", "b"}) access.put("full", key, "body of " + key);
    }

    std::shared_ptr<S3> s3;
    access::S3ObjectAccess access;
    source::S3ObjectSource source;
};

TEST_F(AccessFixture, KeysUnderAPrefix) {
    using Keys = std::vector<std::string>;
    EXPECT_EQ(access.keys("full", "a"), (Keys{"a", "ab"}));
    EXPECT_EQ(access.keys("full", ""), (Keys{"a", "ab", "b"}));
    EXPECT_EQ(access.keys("full", "c"), Keys{});
    EXPECT_EQ(access.keys("empty", ""), Keys{});
    EXPECT_EQ(refusal([&] { access.keys("missing", ""); }), "NoSuchBucket 404");
}

TEST_F(AccessFixture, WritesAndReadsBodies) {
    EXPECT_EQ(access.get("full", "ab"), "body of ab");
    access.put("full", "ab", "");
    EXPECT_EQ(access.get("full", "ab"), "");
    EXPECT_EQ(s3->objects().metadata("full", "ab", std::nullopt)->etag,
              "\"d41d8cd98f00b204e9800998ecf8427e\"");
    EXPECT_EQ(refusal([&] { access.get("full", "zz"); }), "NoSuchKey 404");
    EXPECT_EQ(refusal([&] { access.put("missing", "k", "x"); }), "NoSuchBucket 404");
}

TEST_F(AccessFixture, FetchAnswersReadsAndClientErrors) {
    const auto found = source.fetch("full", "a");
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.body.view(), "body of a");
    EXPECT_EQ(found.content_type, "binary/octet-stream");
    EXPECT_EQ(found.header("content-length"), "9");
    EXPECT_EQ(found.header("etag"), s3->objects().metadata("full", "a", std::nullopt)->etag);

    const auto missing = source.fetch("full", "zz");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.content_type, "application/xml");
    EXPECT_EQ(missing.body.view(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>NoSuchKey</Code>"
              "<Message>The specified key does not exist</Message></Error>");
    EXPECT_EQ(source.fetch("nope", "a").status, 404);
}

TEST_F(AccessFixture, SealedBodiesOpenOnlyWithTheirKeys) {
    // An SSE-C body: the in-process reader has no customer key to give.
    const auto headers = testing::customer_headers(std::string(32, 'k'));
    s3->objects().put_conditional_version("full", "sealed", "secret body", headers, {},
                                          std::nullopt, std::nullopt, VersionCondition::any(),
                                          models::caller::Caller());
    EXPECT_EQ(refusal([&] { access.get("full", "sealed"); }), "InvalidRequest 400");
    const auto reply = source.fetch("full", "sealed");
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.view().find("<Message>SSE-C requires AES256</Message>"),
              std::string_view::npos);

    // A damaged envelope is the server's fault.
    s3->state().update("full", [](Bucket& bucket) {
        models::s3::Object copy = **bucket.objects.find("a");
        copy.headers["x-quoravin-object-encryption"] = "{}";
        bucket.objects.insert_or_assign("a", models::s3::seal(copy));
    });
    EXPECT_EQ(refusal([&] { access.get("full", "a"); }), "InternalFailure 500");
    EXPECT_EQ(refusal([&] { source.fetch("full", "a"); }), "InternalFailure 500");
}

}  // namespace
}  // namespace quoravin::services::s3
