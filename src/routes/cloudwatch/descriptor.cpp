#include "routes/cloudwatch/descriptor.hpp"

#include <nlohmann/json.hpp>

#include "routes/cloudwatch/actions.hpp"
#include "routes/cloudwatch/requests.hpp"
#include "routes/cloudwatch/wire/decode.hpp"
#include "routes/cloudwatch/wire/replies.hpp"

namespace quoravin::routes::cloudwatch {

namespace {

// The served operation a decoded call names, if any.
const Operation* served(const wire::Decoding& decoding) {
    if (!decoding.decoded) return nullptr;
    return operation_named(decoding.decoded->operation);
}

bool data_event(std::string_view operation) {
    return operation == "PutMetricData" || operation == "GetMetricData" ||
           operation == "GetMetricStatistics";
}

}  // namespace

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    out.protocol = models::request::Protocol::Rest;
    // Its callers sign for "monitoring"; its IAM actions are "cloudwatch:…".
    out.iam_prefix = "cloudwatch";
    out.sealed_files = {{"monitoring/metrics.sqlite", "the monitoring database"}};
    // Gateway refusals come in the protocol of the call.
    out.errors.encode = [](const AwsError& error, const AwsRequest& request) {
        return wire::error_response(request, error);
    };
    // Every call is decoded once, when it is judged; its readers take the decoding from there.
    // The audit describes the call as it is judged, so the two share that one decoding.
    out.audit_prepared = true;
    out.classify = [](const AwsRequest& request)
        -> std::shared_ptr<const models::request::Operation> {
        auto judged = std::make_shared<wire::Judged>();
        judged->decoding = wire::decoding(request);
        if (const auto* row = served(judged->decoding)) {
            judged->name = row->name;
            judged->read_only = row->read_only;
        }
        return judged;
    };
    out.actions = [](const AwsRequest& request,
                     const std::string& account) -> models::endpoint::PermissionTargets {
        const auto& decoded = wire::decoding_of(request)->get();
        return actions::targets(request.region.name(), account, decoded.operation, decoded.input);
    };
    out.classification.operation =
        [](const AwsRequest& request) -> std::optional<models::audit::Operation> {
        const auto* row = served(*wire::decoding_of(request));
        if (row == nullptr) return std::nullopt;
        return models::audit::Operation{std::string(row->name), row->read_only,
                                        !data_event(row->name)};
    };
    out.classification.action = [](const AwsRequest& request) {
        const auto decoding = wire::decoding_of(request);
        return decoding->decoded ? decoding->decoded->operation : std::string("Unknown");
    };
    out.classification.identifiers = models::audit::Identifiers::none;
    return out;
}

}  // namespace quoravin::routes::cloudwatch
