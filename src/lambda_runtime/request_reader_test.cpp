#include "lambda_runtime/request_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::lambda_runtime {
namespace {

struct HeadCase {
    const char* name;
    std::string bytes;
    Verdict verdict;
    int status;  // after Reject
};

TEST(RequestReader, JudgesHeads) {
    const std::string line = "POST /2015-03-31/functions/function/invocations HTTP/1.1\r\n";
    const HeadCase cases[] = {
        {"complete without body", line + "Host: x\r\n\r\n", Verdict::Ready, 0},
        {"head not finished", line + "Host: x\r\n", Verdict::More, 0},
        {"body not finished", line + "Content-Length: 5\r\n\r\nabc", Verdict::More, 0},
        {"body complete", line + "Content-Length: 3\r\n\r\nabc", Verdict::Ready, 0},
        {"equal lengths listed", line + "Content-Length: 3, 3\r\n\r\nabc", Verdict::Ready, 0},
        {"differing lengths", line + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", Verdict::Reject, 400},
        {"signed length", line + "Content-Length: +3\r\n\r\nabc", Verdict::Reject, 400},
        {"empty length", line + "Content-Length:\r\n\r\n", Verdict::Reject, 400},
        {"length past the bound", line + "Content-Length: 11\r\n\r\n", Verdict::Reject, 413},
        {"length past 64 bits", line + "Content-Length: 99999999999999999999999\r\n\r\n", Verdict::Reject, 413},
        {"chunked body", line + "Transfer-Encoding: chunked\r\n\r\n", Verdict::Reject, 501},
        {"no version", "GET /\r\n\r\n", Verdict::Reject, 400},
        {"other version", "GET / HTTP/2.0\r\n\r\n", Verdict::Reject, 400},
        {"space in target", "GET /a b HTTP/1.1\r\n\r\n", Verdict::Reject, 400},
        {"header without colon", line + "Host x\r\n\r\n", Verdict::Reject, 400},
        {"folded header", line + "A: b\r\n c\r\n\r\n", Verdict::Reject, 400},
        {"control byte in value", line + "A: b\x01\r\n\r\n", Verdict::Reject, 400},
        {"unfinished head past the bound", line + "A: " + std::string(200, 'a'), Verdict::Reject, 413},
        {"finished head past the bound", line + "A: " + std::string(200, 'a') + "\r\n\r\n", Verdict::Reject, 413},
    };
    for (const auto& c : cases) {
        RequestReader reader(128, 10);
        EXPECT_EQ(c.verdict, reader.feed(c.bytes)) << c.name;
        if (c.verdict == Verdict::Reject) {
            EXPECT_EQ(c.status, reader.status()) << c.name;
        }
    }
}

TEST(RequestReader, ReadsHeadersBodyAndPipelinedRequests) {
    RequestReader reader(1024, 100);
    std::string two = "POST /a?x=1 HTTP/1.1\r\ncontent-length: 3\r\nX-Id:  req-1 \r\n\r\nabc"
                      "GET /b HTTP/1.0\r\n\r\n";
    // Byte by byte: the verdict only turns once the request is whole.
    for (std::size_t at = 0; at + 1 < two.find("GET"); ++at) {
        ASSERT_EQ(Verdict::More, reader.feed(two.substr(at, 1))) << at;
    }
    ASSERT_EQ(Verdict::Ready, reader.feed(two.substr(two.find("GET") - 1)));
    Request first = reader.take();
    EXPECT_EQ("POST", first.method);
    EXPECT_EQ("/a", first.path());
    EXPECT_EQ("abc", first.body);
    EXPECT_EQ("req-1", first.header("x-id").value_or(""));
    EXPECT_TRUE(first.keep_alive);
    ASSERT_EQ(Verdict::Ready, reader.feed({}));
    Request second = reader.take();
    EXPECT_EQ("/b", second.target);
    EXPECT_FALSE(second.keep_alive);
    EXPECT_EQ(Verdict::More, reader.feed({}));
}

TEST(RequestReader, KeepsTheHeadOfABodyOverTheBoundAndAsksToContinue) {
    RequestReader big(1024, 10);
    ASSERT_EQ(Verdict::Reject, big.feed("POST /r HTTP/1.1\r\nContent-Length: 11\r\n\r\n"));
    ASSERT_TRUE(big.rejected_head());
    EXPECT_EQ("/r", big.rejected_head()->target);

    RequestReader waiting(1024, 10);
    ASSERT_EQ(Verdict::More, waiting.feed("POST /r HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    EXPECT_TRUE(waiting.wants_continue());
    ASSERT_EQ(Verdict::Ready, waiting.feed("ok"));
    EXPECT_FALSE(waiting.wants_continue());

    RequestReader closing(1024, 10);
    ASSERT_EQ(Verdict::Ready, closing.feed("GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n"));
    EXPECT_FALSE(closing.take().keep_alive);
}

}  // namespace
}  // namespace quoravin::lambda_runtime
