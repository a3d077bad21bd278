/*
 * Puts three errors through the encoder that the EC2 descriptor installs and checks the XML that
 * the gateway's reply function makes of them. The encoder is taken from the descriptor once, then
 * each error is sent twice, once for each value of the form flag, so the same reply is expected
 * whichever way the request came.
 */
#include "routes/ec2/descriptor.hpp"

#include <gtest/gtest.h>

#include "routes/gateway/replies.hpp"

namespace quoravin::routes::ec2 {
namespace {

TEST(Ec2Descriptor, TheGatewaysRefusalsComeInEc2sErrorDocument) {
    // EC2's clients read every error from its document: a denied call as UnauthorizedOperation
    // with 403, any other refusal with 400, an internal failure with 500.
    AwsRequest request;
    request.service = ServiceName(std::string(name));
    request.request_id = "req-9";
    struct Case {
        AwsError error;
        int status;
        std::string shown;
    };
    // The first row changes its code and gains a sentence before its message; the second keeps its
    // code but goes from 403 to 400.
    const Case cases[] = {
        {AwsError("AccessDenied", "Caller is not authorized to perform this operation", 403), 403,
         "<Code>UnauthorizedOperation</Code><Message>You are not authorized to perform this "
         "operation. Caller is not authorized to perform this operation</Message>"},
        {AwsError("SignatureDoesNotMatch", "The signature does not match", 403), 400,
         "<Code>SignatureDoesNotMatch</Code><Message>The signature does not match</Message>"},
        {AwsError("InternalFailure", "Broken", 500), 500, "<Code>InternalFailure</Code>"},
    };
    // A null endpoint is enough, since building a descriptor only moves the handle into a field.
    const auto shape = descriptor(nullptr).errors;
    for (const auto& c : cases) {
        for (const bool form : {true, false}) {
            const auto reply = gateway::auth_request_error(c.error, request, form, shape);
            EXPECT_EQ(reply.status, c.status) << c.error.code;
            EXPECT_EQ(reply.content_type, "text/xml");
            const std::string body(reply.body.view());
            // The match is a prefix of the error element, so the third row leaves its message
            // unchecked.
            EXPECT_NE(body.find("<Response><Errors><Error>" + c.shown), std::string::npos) << body;
            EXPECT_NE(body.find("<RequestID>req-9</RequestID>"), std::string::npos) << body;
        }
    }
}

}  // namespace
}  // namespace quoravin::routes::ec2
