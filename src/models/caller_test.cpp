#include "models/caller.hpp"

#include <gtest/gtest.h>

#include "models/internal_headers.hpp"

namespace quoravin::models::caller {
namespace {

namespace headers = models::request;

// The caller comes from the headers the gateway sets once it verified the signature, never from
// what the client wrote in its Authorization header or its query.
TEST(KmsCaller, ComesOnlyFromTheGatewaysVerifiedHeaders) {
    AwsRequest forged;
    forged.headers["authorization"] =
        "AWS4-HMAC-SHA256 Credential=AKIAFORGED/20260101/us-east-1/kms/aws4_request, "
        "SignedHeaders=host, Signature=00";
    forged.query.emplace_back("X-Amz-Credential", "AKIAQUERY/20260101/us-east-1/kms/aws4_request");
    const auto unverified = Caller::request(forged);
    EXPECT_TRUE(unverified.empty());
    EXPECT_EQ(unverified.access_key_id, "");

    auto verified = forged;
    verified.headers[std::string(headers::verified_arn_header)] =
        "arn:aws:sts::123456789012:assumed-role/app/s1";
    verified.headers[std::string(headers::verified_access_key_header)] = "ASIASESSION";
    const auto caller = Caller::request(verified);
    EXPECT_EQ(caller.arn, "arn:aws:sts::123456789012:assumed-role/app/s1");
    EXPECT_EQ(caller.user, "");
    EXPECT_EQ(caller.access_key_id, "ASIASESSION");
    EXPECT_EQ(caller.service_principal, "");

    // A service principal is made only in-process, and only names itself.
    const auto service = Caller::service("s3.amazonaws.com");
    EXPECT_FALSE(service.empty());
    EXPECT_EQ(service.arn, "");
    EXPECT_TRUE(Caller{}.empty());
}

}  // namespace
}  // namespace quoravin::models::caller
