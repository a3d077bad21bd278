/*
 * Answers one CloudWatch Logs call: reads the JSON body and the operation name, passes the named
 * group to the service's writer check, then decodes the request, runs it and encodes the result.
 * An AwsError raised on the way becomes an error reply with the same request ID.
 */
#include "routes/logs/logs_endpoint.hpp"

#include "routes/logs/requests.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/protocol/reply.hpp"
#include "services/logs/logs.hpp"

namespace quoravin::routes::logs {

namespace {

// Built on first use and then shared; C++ guarantees that concurrent first calls initialise a
// local static once.
const protocol::reply::JsonReply& json_reply() {
    static const protocol::reply::JsonReply reply{"application/x-amz-json-1.1"};
    return reply;
}

}  // namespace

AwsResponse answer(services::logs::CloudWatchLogs& service, const AwsRequest& request) {
    return models::endpoint::guarded_answer(
        "CloudWatch Logs request",
        [&] {
            auto input = protocol::catalog_json::json_request(request, target_prefix);
            const auto operation = protocol::catalog_json::operation_name(request);
            // The server's own delivery writes its groups directly, never through this endpoint.
            service.check_writer(request.region.name(), operation, named_group(input.members()));
            return json_reply().success(
                request.request_id,
                service.request(request.region.name(), request_of_body(operation, input)));
        },
        [&](const AwsError& error) { return json_reply().error(error, request.request_id); });
}

AwsResponse CloudWatchLogsEndpoint::respond(AwsRequest request) const {
    return answer(*service_, request);
}

}  // namespace quoravin::routes::logs
