#include "routes/sqs/decoding.hpp"

#include "models/request_parameters.hpp"
#include "routes/protocol/query.hpp"
#include "routes/sqs/operations.hpp"
#include "routes/sqs/query_input.hpp"
#include "routes/sqs/requests.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin::routes::sqs {

namespace {

using nlohmann::json;

// A body the protocol cannot read as it was sent: malformed JSON, or text that is not UTF-8.
AwsError unreadable_input() { return AwsError("InvalidParameterValue", "Invalid JSON", 400); }

Decoded decode_json(const AwsRequest& request, std::string_view target) {
    if (target.size() < 10 || !target.starts_with("AmazonSQS.")) {
        throw AwsError("UnknownOperationException", "Expected AmazonSQS target", 400);
    }
    // Read with the system's JSON reader and its nesting bound when the gateway decoded the
    // request; deeper or malformed bodies have no parameters.
    auto parameters = models::request::parameters_of(request);
    const auto* body = parameters->json();
    if (body == nullptr) throw unreadable_input();
    auto operation = std::string(target.substr(target.rfind('.') + 1));
    auto input = std::shared_ptr<const json>(std::move(parameters), body);
    auto decoded = request_of(operation, input);
    return Decoded{true, std::move(operation), std::move(input), std::move(decoded)};
}

Decoded decode_query(const AwsRequest& request, services::sqs::Sqs* queues) {
    protocol::query::refuse_foreign_body(request);
    const auto parameters = models::request::parameters_of(request);
    // Text that is not UTF-8 is refused as the JSON protocol refuses it, never stored (and
    // acknowledged) with replacement characters in its place.
    if (parameters->ill_formed_body()) throw unreadable_input();
    const auto& params = parameters->pairs();
    auto action = params.get("Action");
    if (!action) throw AwsError::missing_parameter("Action");
    auto input = std::make_shared<json>(query_input(params, *action));
    // A call sent to a queue's URL path without "QueueUrl" acts on that queue.
    if (queues != nullptr && !params.get("QueueUrl") && !request.path.empty() &&
        request.path != "/") {
        if (auto url = queues->resolve_url_for_path(request.region.name(), request.path)) {
            (*input)["QueueUrl"] = std::move(*url);
        }
    }
    auto decoded = request_of(*action, input);
    return Decoded{false, std::move(*action), std::move(input), std::move(decoded)};
}

}  // namespace

Decoding decode(const AwsRequest& request, services::sqs::Sqs* queues) {
    return protocol::judgment::kept([&] {
        if (const auto target = request.header("x-amz-target")) {
            return decode_json(request, *target);
        }
        return decode_query(request, queues);
    });
}

std::shared_ptr<const models::request::Operation> judge(const AwsRequest& request,
                                                        services::sqs::Sqs* queues) {
    auto judged = std::make_shared<Judged>();
    judged->decoding = decode(request, queues);
    if (const auto& decoded = judged->decoding.decoded) {
        for (const auto name : operations::names) {
            if (decoded->operation == name) judged->name = name;
        }
    }
    return judged;
}

std::shared_ptr<const Decoding> decoding_of(const AwsRequest& request, services::sqs::Sqs* queues) {
    if (auto judged = protocol::judgment::judged_decoding<Judged>(request)) return judged;
    return std::make_shared<const Decoding>(decode(request, queues));
}

}  // namespace quoravin::routes::sqs
