// Sends arbitrary bytes as the body of a CloudWatch Logs call (the first byte picks the
// operation) through the endpoint to the dispatcher, over a state that holds a group, streams
// with events, a policy and tags, so that the input checks, name and tag rules, PutLogEvents
// batches, event reads, tokens and paging are reached; and reads the same bytes as a paging
// token.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "routes/logs/logs_endpoint.hpp"
#include "routes/logs/requests.hpp"
#include "services/logs/logs.hpp"
#include "services/logs/paging.hpp"

namespace {

using quoravin::routes::logs::request_of;

constexpr std::string_view operations[] = {
    "CreateLogGroup",      "DeleteLogGroup",        "UpdateLogGroup",
    "DescribeLogGroups",   "CreateLogStream",       "DeleteLogStream",
    "DescribeLogStreams",  "PutRetentionPolicy",    "DeleteRetentionPolicy",
    "TagLogGroup",         "UntagLogGroup",         "ListTagsLogGroup",
    "TagResource",         "UntagResource",         "ListTagsForResource",
    "PutResourcePolicy",   "DescribeResourcePolicies", "DeleteResourcePolicy",
    "PutLogGroupDeletionProtection", "PutLogEvents", "AssociateKmsKey", "Foo",
    "PutLogEvents",        "GetLogEvents",          "FilterLogEvents",
    "GetLogRecord"};

const auto fuzz_clock = std::make_shared<quoravin::services::clock::ManualClock>(
    quoravin::services::clock::WallTime(std::chrono::seconds(1'800'000'000)));

// A fresh state every few thousand inputs, so that what earlier inputs created stays small.
std::unique_ptr<quoravin::services::logs::CloudWatchLogs> seeded() {
    auto service =
        std::make_unique<quoravin::services::logs::CloudWatchLogs>("123456789012", fuzz_clock);
    service->request("us-east-1", request_of("CreateLogGroup", {{"logGroupName", "/app/web"},
                                                                {"tags", {{"team", "a"}}}}));
    service->with_ids(std::make_shared<quoravin::services::ids::SequentialIds>());
    const auto now = quoravin::services::clock::millis(fuzz_clock->now());
    for (const char* stream : {"s1", "s2", "s3"}) {
        service->request("us-east-1", request_of("CreateLogStream", {{"logGroupName", "/app/web"},
                                                                     {"logStreamName", stream}}));
        service->request(
            "us-east-1",
            request_of("PutLogEvents",
                       {{"logGroupName", "/app/web"},
                        {"logStreamName", stream},
                        {"logEvents",
                         {{{"timestamp", now}, {"message", "ERROR disk full"}},
                          {{"timestamp", now + 1}, {"message", R"({"level":"ERROR","n":5})"}}}}}));
    }
    service->request("us-east-1",
                     request_of("PutResourcePolicy",
                                {{"policyName", "p"}, {"policyDocument", R"({"Statement":[]})"}}));
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<quoravin::services::logs::CloudWatchLogs> service;
    static std::size_t runs = 0;
    if (runs++ % 4096 == 0) service = seeded();
    if (size == 0) return 0;
    const std::string_view operation = operations[data[0] % std::size(operations)];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    quoravin::AwsRequest request;
    request.region = quoravin::Region("us-east-1");
    request.service = quoravin::ServiceName("logs");
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = "Logs_20140328." + std::string(operation);
    request.body = body;
    (void)quoravin::routes::logs::answer(*service, request);
    try {
        (void)quoravin::services::logs::decode_token(body, "scope", 1'800'000'000'000);
    } catch (const quoravin::AwsError&) {
    }
    fuzz_clock->advance(std::chrono::milliseconds(1));
    return 0;
}
