// The one decoding of an SQS call, in either of its protocols: the operation, the JSON form of
// its members and the input the service runs, decoded from that form (requests.hpp). The
// descriptor's classifier makes it once per call and keeps it in the call's judgment; the IAM
// rows, the acting targets and the endpoint all read that one value, so a call is decided on
// exactly the members it is served with. Immutable once made; safe to
// share between threads.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "models/request.hpp"
#include "routes/protocol/judgment.hpp"
#include "services/sqs/requests.hpp"

namespace quoravin::services::sqs {
class Sqs;
}

namespace quoravin::routes::sqs {

struct Decoded {
    // Spoken in JSON 1.0 (the call has "x-amz-target"), else in the query protocol.
    bool json = false;
    std::string operation;
    // JSON: the body as the gateway read it (any JSON value; the operation refuses what is not
    // an object). Query: query_input of the parameters, with the queue its path names as
    // "QueueUrl" when it names none by parameter.
    std::shared_ptr<const nlohmann::json> input;
    // The operation's input decoded from `input`, or the refusal the service would answer
    // before reading any member (`request_of`).
    services::sqs::Member<services::sqs::Request> request;
};

using Decoding = protocol::judgment::Decoding<Decoded>;

struct Judged final : models::request::Operation {
    Decoding decoding;
};

// The decoding of `request`, finding the queue a query call's path names through `queues` (none:
// a path names no queue). Refusals, as the endpoint answers them: a target other than
// "AmazonSQS.…" ("UnknownOperationException"), a JSON body that does not read or a form with
// text that is not UTF-8 ("InvalidParameterValue" "Invalid JSON"), a body that is no form
// ("UnsupportedMediaType"), no "Action" ("MissingParameter").
Decoding decode(const AwsRequest& request, services::sqs::Sqs* queues);

// The classifier: the decoding kept in the judgment, named by its operation when SQS serves it.
std::shared_ptr<const models::request::Operation> judge(const AwsRequest& request,
                                                        services::sqs::Sqs* queues);

// The decoding of the call's judgment, or a new one for a call judged nowhere.
std::shared_ptr<const Decoding> decoding_of(const AwsRequest& request, services::sqs::Sqs* queues);

}  // namespace quoravin::routes::sqs
