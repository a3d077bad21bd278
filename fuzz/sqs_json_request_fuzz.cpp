// Feeds arbitrary bytes to the SQS JSON request path: the body through the system's JSON reader
// with its nesting bound, then the document through every queue operation's checks on a service
// kept in memory. The first byte picks the operation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "routes/sqs/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/sqs.hpp"

using namespace quoravin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<std::string_view, 12> operations{"CreateQueue",
                                                                 "GetQueueUrl",
                                                                 "ListQueues",
                                                                 "DeleteQueue",
                                                                 "GetQueueAttributes",
                                                                 "SetQueueAttributes",
                                                                 "PurgeQueue",
                                                                 "TagQueue",
                                                                 "UntagQueue",
                                                                 "ListQueueTags",
                                                                 "ListDeadLetterSourceQueues",
                                                                 "SendMessage"};
    if (size == 0) return 0;
    // A fresh service per input keeps runs independent and memory bounded.
    services::sqs::Sqs service("000000000000", std::make_shared<services::clock::ManualClock>(),
                               std::make_shared<services::ids::SequentialIds>(),
                               "http://127.0.0.1:4566/");
    service.execute("us-east-1", *routes::sqs::request_of(
                                     "CreateQueue", std::make_shared<const nlohmann::json>(
                                                        nlohmann::json{{"QueueName", "orders"}})));
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    nlohmann::json input;
    try {
        input = models::json::parse(body);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        (void)service.execute(
            "us-east-1", *routes::sqs::request_of(operations[data[0] % operations.size()],
                                                  std::make_shared<const nlohmann::json>(input)));
    } catch (const AwsError&) {
    }
    return 0;
}
