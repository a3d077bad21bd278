#include "routes/cloudwatch/cloudwatch_endpoint.hpp"

#include <nlohmann/json.hpp>

#include "routes/cloudwatch/wire/decode.hpp"
#include "routes/cloudwatch/wire/replies.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "routes/cloudwatch/actions.hpp"

namespace quoravin::routes::cloudwatch {

AwsResponse answer(services::cloudwatch::CloudWatch& service, const AwsRequest& request) {
    const auto protocol = wire::protocol(request);
    return models::endpoint::guarded_answer(
        "CloudWatch request",
        [&] {
            const auto decoding = wire::decoding_of(request);
            const auto& decoded = decoding->get();
            const auto result =
                service.request(request.region.name(), decoded.operation, decoded.input);
            return wire::success(protocol, decoded.operation, request.request_id, result);
        },
        [&](const AwsError& error) { return wire::failure(protocol, error, request.request_id); });
}

std::optional<std::vector<models::endpoint::PermissionTarget>>
CloudWatchEndpoint::permission_targets(const AwsRequest& request) const {
    const auto& decoded = wire::decoding_of(request)->get();
    return actions::targets(request.region.name(), service_->account(), decoded.operation,
                            decoded.input);
}

models::authorization::ResourceAuthorization CloudWatchEndpoint::authorization(
    const AwsRequest& request, std::string_view, std::string_view) const {
    models::authorization::ResourceAuthorization out;
    const auto decoding = wire::decoding_of(request);
    if (decoding->decoded) {
        out.context =
            actions::condition_keys(decoding->decoded->operation, decoding->decoded->input);
    }
    return out;
}

AwsResponse CloudWatchEndpoint::respond(AwsRequest request) const {
    return answer(*service_, request);
}

}  // namespace quoravin::routes::cloudwatch
