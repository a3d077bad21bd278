#include "routes/ec2/descriptor.hpp"

#include <gtest/gtest.h>

#include "routes/gateway/replies.hpp"

namespace quoravin::routes::ec2 {
namespace {

TEST(Ec2Descriptor, TheGatewaysRefusalsComeInEc2sErrorDocument) {
    // EC2's clients read every error from its document, sent as 400 unless it is internal.
    AwsRequest request;
    request.service = ServiceName(std::string(name));
    request.request_id = "req-9";
    const AwsError error("AccessDenied", "Caller is not authorized to perform this operation", 403);
    const auto shape = descriptor(nullptr).errors;
    for (const bool form : {true, false}) {
        const auto reply = gateway::auth_request_error(error, request, form, shape);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.content_type, "text/xml");
        const std::string body(reply.body.view());
        EXPECT_NE(body.find("<Response><Errors><Error><Code>AccessDenied</Code>"), std::string::npos)
            << body;
        EXPECT_NE(body.find("<RequestID>req-9</RequestID>"), std::string::npos) << body;
    }
}

}  // namespace
}  // namespace quoravin::routes::ec2
