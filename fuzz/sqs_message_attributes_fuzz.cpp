// Feeds arbitrary bytes to the SQS message-attribute reader and digest in both of their forms:
// a JSON body (the system's JSON reader with its nesting bound) and a Query form (the input
// builder), each as one attribute map, as a SendMessage and as SendMessageBatch entries run on a
// service kept in memory, whose queue then gives every stored message back with its digest.
// The first byte picks the form and the system-attribute rule.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/query.hpp"
#include "routes/sqs/message_attributes.hpp"
#include "routes/sqs/query_input.hpp"
#include "routes/sqs/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/message_attributes.hpp"
#include "services/sqs/sqs.hpp"

using namespace quoravin;

namespace {

const std::string url = "http://127.0.0.1:4566/us-east-1/000000000000/orders";

void run(services::sqs::Sqs& service, std::string_view operation, nlohmann::json input) {
    input["QueueUrl"] = url;
    try {
        (void)service.execute(
            "us-east-1",
            *routes::sqs::request_of(operation, std::make_shared<const nlohmann::json>(input)));
    } catch (const AwsError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool query = (data[0] & 1) != 0;
    const bool system = (data[0] & 2) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A fresh service per input keeps runs independent and memory bounded.
    services::sqs::Sqs service("000000000000", std::make_shared<services::clock::ManualClock>(),
                               std::make_shared<services::ids::SequentialIds>(),
                               "http://127.0.0.1:4566");
    service.execute("us-east-1", *routes::sqs::request_of(
                                     "CreateQueue", std::make_shared<const nlohmann::json>(
                                                        nlohmann::json{{"QueueName", "orders"}})));
    if (query) {
        const models::query::QueryParams params(models::query::decode_form(text));
        run(service, "SendMessage", routes::sqs::query_input(params, "SendMessage"));
        run(service, "SendMessageBatch", routes::sqs::query_input(params, "SendMessageBatch"));
    } else {
        nlohmann::json value;
        try {
            value = models::json::parse(text);
        } catch (const std::exception&) {
            return 0;
        }
        try {
            const auto check = routes::sqs::validate_message_attrs(value, system);
            if (check.digest && services::sqs::attributes_digest(value) != check.digest) {
                __builtin_trap();
            }
        } catch (const AwsError&) {
        }
        run(service, "SendMessage", {{"MessageBody", "x"}, {"MessageAttributes", value}});
        run(service, "SendMessageBatch",
            {{"Entries", nlohmann::json::array({{{"Id", "a"}, {"MessageBody", "x"},
                                                 {"MessageAttributes", value}}})}});
        if (value.is_object()) run(service, "SendMessageBatch", {{"Entries", value["Entries"]}});
    }
    run(service, "ReceiveMessage",
        {{"MaxNumberOfMessages", 10}, {"MessageAttributeNames", {"All"}},
         {"AttributeNames", {"All"}}});
    return 0;
}
