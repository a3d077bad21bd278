/*
 * Checks into_http at both ends: a valid streamed reply keeps its status, source and length, while
 * a reply whose header value holds CR LF, or whose status is 1000, turns into a 500 with an
 * InternalFailure body, no stream and the request id still in its headers.
 */
#include "routes/gateway/replies.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::gateway {
namespace {

class Bytes final : public models::body_stream::BodySource {
  public:
    // Yields no bytes, since the tests compare only the source pointer and the declared length.
    std::size_t read(char*, std::size_t) override { return 0; }
};

TEST(StreamedReplies, NeverSendWhatHttpCannotCarry) {
    const auto source = std::make_shared<Bytes>();
    auto good = models::body_stream::StreamReply{AwsResponse(206, "text/plain", Body()), source, 7};
    good.response.with_header("etag", "\"e\"");
    const auto sent = into_http(good, "req-9");
    EXPECT_EQ(sent.status, 206);
    EXPECT_EQ(sent.stream, source);
    EXPECT_EQ(sent.stream_length, 7u);

    for (auto broken : {models::body_stream::StreamReply::buffered(
                            AwsResponse(200, "text/plain", Body()).with_header("x-bad", "a\r\nb")),
                        models::body_stream::StreamReply::buffered(
                            AwsResponse(1000, "text/plain", Body()))}) {
        // Gives the buffered reply a stream to lose, so the null check below proves that into_http
        // dropped it.
        broken.body = source;
        const auto refused = into_http(broken, "req-9");
        EXPECT_EQ(refused.status, 500);
        EXPECT_EQ(refused.stream, nullptr);
        EXPECT_NE(std::string(refused.body.view()).find("InternalFailure"), std::string::npos);
        bool identified = false;
        for (const auto& [name, value] : refused.headers) {
            identified |= name == "x-amz-request-id" && value == "req-9";
        }
        EXPECT_TRUE(identified);
    }
}

}  // namespace
}  // namespace quoravin::routes::gateway
