/*
 * Checks control_facts on hand-built requests against an in-memory S3 that holds the single bucket
 * "media". The gateway's headers are set directly, as no gateway runs here. The tests cover the
 * values taken from headers together with the callback, then which operation is kept, then which
 * header names raise the ACL, condition or lock flag.
 */
#include "routes/s3/control_facts.hpp"

#include <gtest/gtest.h>

#include "models/internal_headers.hpp"
#include "test_support/request_line.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::routes::s3 {
namespace {

using test_support::request;

TEST(ControlFacts, ReadTheGatewaysHeadersAndS3sSideOfTheRequest) {
    const auto s3 = services::s3::testing::memory_s3({"media"});
    auto call = request("GET /media/k", {{std::string(models::request::verified_arn_header),
                                          "arn:aws:iam::000000000000:user/alice"},
                                         {std::string(models::request::peer_ip_header), "10.1.2.3"},
                                         {std::string(models::request::s3_access_point_header),
                                          "arn:aws:s3:us-east-1:000000000000:accesspoint/pics"}});
    // A service name other than plain S3 shows that the fact comes from the request and is not
    // fixed.
    call.service = models::request::ServiceName("s3-outposts");
    const auto facts = control_facts(call, *s3);
    EXPECT_EQ(facts.service, "s3-outposts");
    EXPECT_EQ(facts.operation.name, "GetObject");
    EXPECT_FALSE(facts.anonymous);
    EXPECT_EQ(facts.principal, "arn:aws:iam::000000000000:user/alice");
    EXPECT_EQ(facts.source_ip, "10.1.2.3");
    EXPECT_EQ(facts.access_point, "arn:aws:s3:us-east-1:000000000000:accesspoint/pics");
    EXPECT_FALSE(facts.acl_condition_or_lock);
    // S3's side carries the request's own keys and the access point it came through.
    const auto side = facts.bucket_side("arn:aws:s3:::media/k");
    // Context values are lists, so one address is compared as a list of one. The callback still
    // refers to call, which therefore has to be alive here.
    EXPECT_EQ(side.context.at("aws:SourceIp"), std::vector<std::string>{"10.1.2.3"});
    EXPECT_EQ(side.context.at("s3:DataAccessPointArn"),
              std::vector<std::string>{"arn:aws:s3:us-east-1:000000000000:accesspoint/pics"});

    // Named rather than passed as a temporary, because the facts keep referring to the request.
    // Missing headers must leave the facts unset, not empty.
    const auto unsigned_call = request("GET /media/k");
    const auto bare = control_facts(unsigned_call, *s3);
    EXPECT_EQ(bare.principal, std::nullopt);
    EXPECT_EQ(bare.source_ip, std::nullopt);
    EXPECT_EQ(bare.access_point, std::nullopt);
}

TEST(ControlFacts, KeepTheJudgedOperationOrTheClassifiersRefusal) {
    const auto s3 = services::s3::testing::memory_s3({"media"});
    // The operation the gateway judged stands, whatever the request now reads as.
    auto judged = request("GET /media/k");
    // The request line alone would read as GetObject, so HeadObject can only come from the stored
    // operation.
    judged.operation = std::make_shared<const models::request::Operation>("HeadObject", true, true);
    EXPECT_EQ(control_facts(judged, *s3).operation.name, "HeadObject");
    // A request no operation fits keeps the refusal for the check that reads the operation.
    const auto repeated = request("GET /media/k?tagging&tagging");
    const auto facts = control_facts(repeated, *s3);
    // The repeated "tagging" does not make control_facts throw; the refusal arrives as data inside
    // the operation. ASSERT guards the dereference that follows.
    ASSERT_NE(facts.operation.refusal, nullptr);
    EXPECT_EQ(facts.operation.refusal->code, "InvalidArgument");
}

TEST(ControlFacts, AclConditionAndObjectLockHeadersAreTold) {
    const auto s3 = services::s3::testing::memory_s3({"media"});
    // The false rows include near misses: the grant and lock names without their final "-" must
    // not match the prefixes.
    const std::pair<const char*, bool> cases[] = {
        {"x-amz-acl", true},
        {"x-amz-grant-full-control", true},
        {"if-match", true},
        {"if-none-match", true},
        {"if-modified-since", true},
        {"if-unmodified-since", true},
        {"x-amz-object-lock-mode", true},
        {"x-amz-object-lock", false},
        {"x-amz-grant", false},
        {"content-type", false},
    };
    // Every header gets the same value "v", since only the names are looked at.
    for (const auto& [header, told] : cases) {
        const auto call = request("PUT /media/k", {{header, "v"}});
        EXPECT_EQ(control_facts(call, *s3).acl_condition_or_lock, told) << header;
    }
}

}  // namespace
}  // namespace quoravin::routes::s3
