/*
 * Drives SelectObjectContent through S3Endpoint against an in-memory bucket "sel". One test checks
 * the three kinds of answer, and the other puts a closed socket under peer_watch so that the
 * waiting thread cancels a Select that is still loading rows.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "models/peer_watch.hpp"
#include "models/query.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::routes::s3 {
namespace {

using services::s3::S3;

// The expression goes into the XML unescaped, so it must not contain "<" or "&". The CSV input
// names no header option, and the first test picks its column by position as _2.
AwsRequest select_request(std::string_view key, std::string_view expression) {
    AwsRequest request;
    request.method = "POST";
    request.path = "/sel/" + std::string(key);
    request.query = models::query::decode_form("select&select-type=2");
    request.body =
        "<SelectObjectContentRequest><Expression>" + std::string(expression) +
        "</Expression><ExpressionType>SQL</ExpressionType><InputSerialization><CSV/>"
        "</InputSerialization><OutputSerialization><CSV/></OutputSerialization>"
        "</SelectObjectContentRequest>";
    request.region = models::region::Region("us-east-1");
    request.service = models::request::ServiceName("s3");
    request.request_id = "req-select";
    return request;
}

struct SelectFront : ::testing::Test {
    // Works because s3 is declared before endpoint, which is built from it.
    SelectFront() : s3(services::s3::testing::memory_s3({"sel"})), endpoint(s3) {}
    std::shared_ptr<S3> s3;
    S3Endpoint endpoint;
};

TEST_F(SelectFront, AnswersAnEventStreamOrAnS3Error) {
    s3->objects().put_object("sel", "p.csv", "a,b\n1,2\n", {}, {});
    const auto reply = endpoint.respond(select_request("p.csv", "SELECT _2 FROM s3object"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "application/vnd.amazon.eventstream");
    EXPECT_EQ(reply.header("x-amz-request-id"), "req-select");
    // The object exists and the request is well formed, so this error comes from the SQL itself.
    const auto refused = endpoint.respond(select_request("p.csv", "SELECT lower(a) FROM s3object"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.view().find("<Code>UnsupportedSqlOperation</Code>"), std::string::npos);
    const auto missing = endpoint.respond(select_request("none.csv", "SELECT * FROM s3object"));
    EXPECT_EQ(missing.status, 404);
}

// A client that hung up while its rows load: the wait sees it and the Select stops, long
// before 100,000 rows of 64 cells would have loaded.
TEST_F(SelectFront, StopsTheSelectOfAClientThatWentAway) {
    // Every even index becomes '1' and the last comma a newline, giving "1,1,...,1\n": 128 bytes
    // with 64 cells.
    std::string row(128, ',');
    for (std::size_t i = 0; i < row.size(); i += 2) row[i] = '1';
    row.back() = '\n';
    std::string wide;
    // 100,000 rows of 128 bytes make 12.8 MB, enough to keep the Select busy past the first client
    // check.
    for (int i = 0; i < 100'000; ++i) wide += row;
    s3->objects().put_object("sel", "wide.csv", wide, {}, {});
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    AwsResponse reply;
    {
        // Watches the end that stays open, whose peer is already closed, so the client counts as
        // gone from the start. The scope ends before the descriptor is closed.
        const models::peer_watch::Scope watch(pair[0]);
        reply = endpoint.respond(select_request("wide.csv", "SELECT count(*) FROM s3object"));
    }
    ::close(pair[0]);
    // A finished count would have been a 200, so this shows the cancellation reached the running
    // Select.
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.view().find("<Code>RequestCanceled</Code>"), std::string::npos)
        << reply.body.view();
}

}  // namespace
}  // namespace quoravin::routes::s3
