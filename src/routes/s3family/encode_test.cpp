/*
 * Pins the exact bytes of the S3 replies by comparing whole bodies, so a change in element order,
 * escaping, the XML declaration or the namespace fails a test. One test runs error over a table of
 * request lines and keys; the other checks the success builders and the bodiless reply. The
 * requests come from the shared test helper, and the request id expected in the error replies is
 * req-1.
 */
#include "routes/s3family/encode.hpp"

#include <gtest/gtest.h>

#include "test_support/request_line.hpp"

namespace quoravin::routes::s3family::encode {
namespace {

using test_support::request;

TEST(S3Encode, ErrorDocumentInOrderWithoutNamespace) {
    const AwsError missing("NoSuchKey", "The specified key does not exist", 404);
    struct Case {
        std::string label, line, key, body;
    };
    // The first row separates two treatments: the resource keeps the path's percent-encoding as
    // sent (a%26b), while the key is XML-escaped, a&b<c becoming a&amp;b&lt;c. The second shows
    // that an empty key drops the Key element altogether.
    const std::vector<Case> cases = {
        {"with key", "GET /b/a%26b", "a&b<c",
         R"(<?xml version="1.0" encoding="UTF-8"?><Error><Code>NoSuchKey</Code>)"
         R"(<Message>The specified key does not exist</Message><Resource>/b/a%26b</Resource>)"
         R"(<Key>a&amp;b&lt;c</Key><RequestId>req-1</RequestId></Error>)"},
        {"without key", "GET /", "",
         R"(<?xml version="1.0" encoding="UTF-8"?><Error><Code>NoSuchKey</Code>)"
         R"(<Message>The specified key does not exist</Message><Resource>/</Resource>)"
         R"(<RequestId>req-1</RequestId></Error>)"},
        {"HEAD has no body", "HEAD /b/k", "k", ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        const auto reply = error(missing, request(item.line), item.key);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.content_type, "application/xml");
        EXPECT_EQ(reply.body.str(), item.body);
        // The whole header list is compared, so an extra header fails too, and the HEAD row must
        // carry the request id although its body is empty.
        EXPECT_EQ(reply.headers, (models::request::Pairs{{"x-amz-request-id", "req-1"}}));
    }
}

TEST(S3Encode, SuccessDocumentsCarryTheNamespaceOnTheRootOnly) {
    const auto reply = xml(XmlNode("LocationConstraint").child(XmlNode::leaf("Inner", "x")));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.headers.empty());
    EXPECT_EQ(reply.body.str(),
              R"(<?xml version="1.0" encoding="UTF-8"?><LocationConstraint )"
              R"(xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Inner>x</Inner>)"
              R"(</LocationConstraint>)");

    // With no tags the set is written as an open and close pair, not left out or self-closed.
    EXPECT_EQ(tags({}).body.str(),
              R"(<?xml version="1.0" encoding="UTF-8"?><Tagging )"
              R"(xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><TagSet></TagSet></Tagging>)");
    // The keys are given as b then a, so a builder that sorted them would fail here.
    EXPECT_EQ(
        tags({{"b", "2"}, {"a", "<"}}).body.str(),
        R"(<?xml version="1.0" encoding="UTF-8"?><Tagging )"
        R"(xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><TagSet><Tag><Key>b</Key>)"
        R"(<Value>2</Value></Tag><Tag><Key>a</Key><Value>&lt;</Value></Tag></TagSet></Tagging>)");

    const auto none = empty(204);
    EXPECT_EQ(none.status, 204);
    EXPECT_TRUE(none.body.empty());
    EXPECT_TRUE(none.headers.empty());
}

}  // namespace
}  // namespace quoravin::routes::s3family::encode
