#include "routes/s3/directory.hpp"

#include <gtest/gtest.h>

#include "models/query.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/testing/fakes.hpp"

namespace quoravin::routes::s3::directory {
namespace {

AwsRequest put(std::string target, std::string body = {}, std::string service = "s3") {
    AwsRequest request;
    request.method = "PUT";
    const auto mark = target.find('?');
    request.path = target.substr(0, mark);
    if (mark != std::string::npos) {
        request.query = models::query::decode_form(target.substr(mark + 1));
    }
    request.body = std::move(body);
    request.service = models::request::ServiceName(std::move(service));
    return request;
}

TEST(DirectoryCreate, NeedsABucketLevelPutNamingADirectoryBucket) {
    const std::string directory_body =
        "<CreateBucketConfiguration><Bucket><Type>Directory</Type></Bucket>"
        "</CreateBucketConfiguration>";
    const struct {
        const char* name;
        AwsRequest request;
        std::string bucket;
        bool creates;
    } cases[] = {
        {"by its name", put("/b--use1-az4--x-s3"), "b--use1-az4--x-s3", true},
        {"by its body", put("/b/", directory_body), "b", true},
        {"with the x-id", put("/b--x-s3?x-id=CreateBucket"), "b--x-s3", true},
        {"a general-purpose bucket", put("/b"), "b", false},
        {"another x-id", put("/b--x-s3?x-id=PutObject"), "b--x-s3", false},
        {"another parameter", put("/b--x-s3?tagging"), "b--x-s3", false},
        {"an object path", put("/b--x-s3/k"), "b--x-s3", false},
        {"no bucket", put("/"), "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_create(c.request, c.bucket), c.creates) << c.name;
    }
    auto get = put("/b--x-s3");
    get.method = "GET";
    EXPECT_FALSE(is_create(get, "b--x-s3"));
}

TEST(DirectoryPrecheck, KeepsExpressAddressingOffGeneralPurposeBuckets) {
    using services::s3::testing::MemoryCatalog;
    using services::s3::testing::TestObjects;
    auto s3 = services::s3::S3::persistent(
        std::make_shared<TestObjects>(), std::make_shared<MemoryCatalog>(),
        std::make_shared<services::ids::RandomIds>(),
        std::make_shared<services::clock::ManualClock>());
    s3->create_bucket_with_acl("demo", "us-east-1", std::nullopt);
    auto request = [](std::string service, std::optional<std::string> host) {
        auto made = put("/demo?tagging", {}, std::move(service));
        if (host) made.headers["host"] = *host;
        return made;
    };
    const struct {
        const char* name;
        AwsRequest request;
        std::string bucket;
        std::string error;  // empty: passes
    } cases[] = {
        {"plain", request("s3", "demo.s3.localhost"), "demo", ""},
        {"no bucket", request("s3express", std::nullopt), "", ""},
        {"signed for express", request("s3express", std::nullopt), "demo",
         "Express endpoint requires a directory bucket"},
        {"a zonal host", request("s3", "demo.s3express-use1-az4.localhost"), "demo",
         "Express endpoint requires a directory bucket"},
        {"the control host", request("s3", "s3express-control.localhost"), "demo",
         "Express endpoint requires a directory bucket"},
        {"a missing bucket", request("s3", std::nullopt), "missing",
         "The specified bucket does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            precheck(*s3, c.request, c.bucket, "");
            EXPECT_EQ(c.error, "");
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, c.error);
        }
    }
}

}  // namespace
}  // namespace quoravin::routes::s3::directory
