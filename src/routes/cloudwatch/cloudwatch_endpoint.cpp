#include "routes/cloudwatch/cloudwatch_endpoint.hpp"

#include <nlohmann/json.hpp>

#include "routes/cloudwatch/wire/decode.hpp"
#include "routes/cloudwatch/wire/replies.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/permissions.hpp"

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

models::authorization::Context condition_keys(std::string_view operation,
                                              const nlohmann::json& input) {
    models::authorization::Context context;
    if (!input.is_object()) return context;
    if (operation == "PutMetricData") {
        const auto found = input.find("Namespace");
        if (found != input.end() && found->is_string()) {
            context["cloudwatch:namespace"] = {found->get<std::string>()};
        }
    }
    const auto tags = input.find("Tags");
    if (tags == input.end() || !tags->is_array()) return context;
    std::vector<std::string> keys;
    for (const auto& tag : *tags) {
        if (!tag.is_object()) continue;
        const auto key = tag.find("Key");
        const auto value = tag.find("Value");
        if (key == tag.end() || value == tag.end() || !key->is_string() || !value->is_string()) {
            continue;
        }
        context["aws:RequestTag/" + key->get<std::string>()] = {value->get<std::string>()};
        keys.push_back(key->get<std::string>());
    }
    if (!keys.empty()) context["aws:TagKeys"] = std::move(keys);
    return context;
}

CloudWatchEndpoint::CloudWatchEndpoint(std::shared_ptr<services::cloudwatch::CloudWatch> service)
    : service_(std::move(service)) {}

models::request::Protocol CloudWatchEndpoint::protocol(const AwsRequest&) const {
    return models::request::Protocol::Rest;
}

std::optional<std::vector<models::endpoint::PermissionTarget>>
CloudWatchEndpoint::permission_targets(const AwsRequest& request) const {
    const auto& decoded = wire::decoding_of(request)->get();
    return services::cloudwatch::permissions(request.region.name(), service_->account(),
                                             decoded.operation, decoded.input);
}

models::authorization::ResourceAuthorization CloudWatchEndpoint::authorization(
    const AwsRequest& request, std::string_view, std::string_view) const {
    models::authorization::ResourceAuthorization out;
    const auto decoding = wire::decoding_of(request);
    if (decoding->decoded) {
        out.context = condition_keys(decoding->decoded->operation, decoding->decoded->input);
    }
    return out;
}

AwsResponse CloudWatchEndpoint::respond(AwsRequest request) const {
    return answer(*service_, request);
}

}  // namespace quoravin::routes::cloudwatch
