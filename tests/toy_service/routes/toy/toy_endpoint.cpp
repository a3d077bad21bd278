/*
 * Answers toy calls: respond takes the operation from the target header, runs it on the shared Toy
 * with the decoded input, and turns the result or a thrown AwsError into a reply.
 */
#include "routes/toy/toy_endpoint.hpp"

#include "models/request_parameters.hpp"
#include "services/toy/toy.hpp"

namespace quoravin::routes::toy {

namespace {

// The input as the gateway decoded it once for every reader of the request.
const nlohmann::json& input_of(const AwsRequest& request) {
    // Static, so that the reference returned for a request without JSON input stays valid after
    // the call.
    static const nlohmann::json none = nlohmann::json::object();
    const auto decoded = models::request::parameters_of(request, models::request::Protocol::Json);
    return decoded->json() ? *decoded->json() : none;
}

}  // namespace

std::optional<std::string> operation_of(const AwsRequest& request) {
    const auto target = request.header("x-amz-target");
    // Only the prefix is checked here: "Toy_20250101.Put" gives "Put", and the bare prefix gives
    // an empty name, not none.
    if (!target || !target->starts_with(target_prefix)) return std::nullopt;
    return target->substr(target_prefix.size());
}

ToyEndpoint::ToyEndpoint(std::shared_ptr<services::toy::Toy> service)
    : service_(std::move(service)) {}

models::request::Protocol ToyEndpoint::protocol(const AwsRequest&) const {
    return models::request::Protocol::Json;
}

AwsResponse ToyEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "Toy request",
        [&] {
            // Checked inside the guarded call, so that the error thrown below is answered like one
            // from the service.
            const auto operation = operation_of(request);
            if (request.method != "POST" || request.path != "/" || !operation) {
                throw AwsError("UnknownOperationException", "Unknown operation", 400);
            }
            return reply_.success(request.request_id, service_->run(*operation, input_of(request)));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::toy
