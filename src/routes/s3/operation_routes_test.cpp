/*
 * Checks the operation table from two sides: its rows against the list of operation names, and the
 * refusals a client sees through a whole endpoint backed by an in-memory service. The first test
 * proves that rows and names match one to one, apart from the operations answered elsewhere. The
 * second sends requests that match no operation, then calls answer() directly with a name that has
 * no row.
 */
#include "routes/s3/operation_routes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "routes/s3/operations.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "services/s3/s3.hpp"
#include "test_support/s3_calls.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::routes::s3::operation_routes {
namespace {

// The operations the endpoint answers ahead of its prechecks: an Object Lambda transform's
// response, Select and torrents.
const std::set<std::string_view> answered_apart = {"WriteGetObjectResponse", "SelectObjectContent",
                                                   "GetObjectTorrent"};

TEST(S3OperationRoutes, EveryServedOperationHasExactlyOneRow) {
    std::map<std::string_view, int> count;
    // Counting instead of collecting into a set lets a repeated row show up as 2.
    for (const auto& row : rows()) ++count[row.name];
    const std::set<std::string_view> served(operations::names.begin(), operations::names.end());
    for (const auto& [operation, times] : count) {
        EXPECT_EQ(times, 1) << operation;
        EXPECT_TRUE(served.contains(operation)) << operation << " is no S3 operation";
        EXPECT_FALSE(answered_apart.contains(operation)) << operation << " is answered apart";
    }
    // The other direction: a name has a row exactly when it is not answered apart.
    // GetObjectTorrent, for one, must have none.
    for (const auto operation : operations::names) {
        EXPECT_EQ(count.contains(operation), !answered_apart.contains(operation)) << operation;
    }
}

TEST(S3OperationRoutes, AnUnservedRequestKeepsItsRefusal) {
    const std::shared_ptr<services::s3::S3> s3 = services::s3::testing::memory_s3();
    const S3Endpoint endpoint(s3);
    // The bucket and the object are created first, so the refusals below cannot be put down to a
    // missing one.
    ASSERT_EQ(endpoint.respond(test_calls::request_of({"PUT", "/bkt"})).status, 200);
    ASSERT_EQ(endpoint.respond(test_calls::request_of({"PUT", "/bkt/k", {}, "body"})).status, 200);
    const std::string unsupported =
        "<Code>NotImplemented</Code><Message>Operation is not "
        "supported</Message>";
    // Most cases pair a known subresource with a method that does not serve it. The last one is a
    // malformed query, refused with 400 instead of 501.
    const struct {
        test_calls::Call call;
        std::uint16_t status;
        std::string text;  // in the body
    } cases[] = {
        {{"HEAD", "/bkt?acl"}, 501, ""},
        {{"DELETE", "/bkt?versioning"}, 501, unsupported},
        {{"PUT", "/bkt?location", {}, "<X/>"}, 501, unsupported},
        {{"GET", "/bkt?delete"}, 501, unsupported},
        {{"POST", "/bkt/k"}, 501, unsupported},
        {{"PUT", "/bkt/k?attributes"}, 501, unsupported},
        {{"PUT", "/bkt/k?partNumber=1", {}, "part"}, 501, unsupported},
        {{"GET", "/bkt/k?acl&tagging"}, 501, unsupported},
        {{"OPTIONS", "/bkt?cors"}, 501, unsupported},
        {{"GET", "/bkt?acl&acl"}, 400, "Duplicate query parameter"},
    };
    for (const auto& c : cases) {
        const auto reply = endpoint.respond(test_calls::request_of(c.call));
        EXPECT_EQ(reply.status, c.status) << c.call.method << " " << c.call.target;
        EXPECT_NE(reply.body.str().find(c.text), std::string::npos)
            << c.call.method << " " << c.call.target << ": " << reply.body.str();
    }
    // An operation without a row is refused as no operation is.
    const AwsRequest request;
    // Call holds the key by reference, so it needs a named string that outlives the call.
    const std::string key;
    try {
        answer({*s3, request, "bkt", key, {}}, "SelectObjectContent");
        // Reached only if answer() returns, which would mean the name was routed.
        ADD_FAILURE() << "answered";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.status, 501);
        EXPECT_EQ(error.message, "Operation is not supported");
    }
}

}  // namespace
}  // namespace quoravin::routes::s3::operation_routes
