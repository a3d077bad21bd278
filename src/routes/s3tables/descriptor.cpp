#include "routes/s3tables/descriptor.hpp"

#include "routes/s3tables/actions.hpp"
#include "routes/s3tables/judged.hpp"
#include "routes/s3tables/operations.hpp"

namespace quoravin::routes::s3tables {

namespace {

std::optional<models::audit::Operation> audit_operation(const AwsRequest& request) {
    const auto judged = judged_of(request);
    if (judged->name.empty()) return std::nullopt;
    return models::audit::Operation{std::string(judged->name), judged->read_only, true};
}

std::string audit_action(const AwsRequest& request) {
    const auto judged = judged_of(request);
    return judged->decoded ? std::string(judged->decoded->operation) : std::string("Unknown");
}

}  // namespace

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.protocol = models::request::Protocol::Rest;
    out.body_limit = body_limit;
    // The gateway's own refusals (a failed signature, a denied decision) stay JSON errors with
    // "x-amzn-errortype", which the REST-JSON clients read; each call is decoded once, when it
    // is judged, and the rows, the endpoint and the audit read that decoding.
    out.classify = classify;
    out.audit_prepared = true;
    out.actions = actions::rows(endpoint);
    out.endpoint = std::move(endpoint);
    out.classification.operation = audit_operation;
    out.classification.action = audit_action;
    // The audit reads the bodies of its calls as JSON.
    out.classification.json_bodies = {std::string(name)};
    return out;
}

}  // namespace quoravin::routes::s3tables
