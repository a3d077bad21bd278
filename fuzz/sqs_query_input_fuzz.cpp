// Feeds arbitrary bytes to the SQS Query input builder as a form, under each batch operation and
// a plain one, as a request path to the queue lookup by path and as a whole call to its one
// decoding, then runs the built input through the operations' checks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/query.hpp"
#include "models/region.hpp"
#include "models/request.hpp"
#include "routes/sqs/decoding.hpp"
#include "routes/sqs/query_input.hpp"
#include "routes/sqs/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/sqs.hpp"

using namespace quoravin;

namespace {

std::shared_ptr<services::sqs::Sqs> make_service() {
    auto service = std::make_shared<services::sqs::Sqs>(
        "000000000000", std::make_shared<services::clock::ManualClock>(),
        std::make_shared<services::ids::SequentialIds>(), "http://127.0.0.1:4566");
    for (const auto* name : {"orders", "jobs"}) {
        service->execute("us-east-1", *routes::sqs::request_of(
                                          "CreateQueue", std::make_shared<const nlohmann::json>(
                                                             nlohmann::json{{"QueueName", name}})));
    }
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto service = make_service();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const models::query::QueryParams params(models::query::decode_form(text));
    for (std::string_view operation : {"SendMessageBatch", "DeleteMessageBatch",
                                       "ChangeMessageVisibilityBatch", "CreateQueue"}) {
        (void)routes::sqs::query_input(params, operation);
    }
    (void)service->resolve_url_for_path("us-east-1", text);
    // The call's one decoding, as a form body sent to the text as its path.
    models::request::AwsRequest call;
    call.region = models::region::Region("us-east-1");
    call.service = models::request::ServiceName("sqs");
    call.method = "POST";
    call.path = std::string(text);
    call.headers["content-type"] = "application/x-www-form-urlencoded";
    call.body = std::string(text);
    (void)routes::sqs::decode(call, service.get());
    // Reads and refused changes only: queues the input creates are removed again.
    const auto input = routes::sqs::query_input(params, "GetQueueAttributes");
    for (std::string_view operation : {"GetQueueAttributes", "ListQueues", "GetQueueUrl",
                                       "SetQueueAttributes", "TagQueue", "UntagQueue"}) {
        try {
            (void)service->execute(
                "us-east-1",
                *routes::sqs::request_of(operation, std::make_shared<const nlohmann::json>(input)));
        } catch (const AwsError&) {
        }
    }
    return 0;
}
