#include "routes/s3vectors/descriptor.hpp"

#include "routes/s3vectors/actions.hpp"
#include "routes/s3vectors/decoding.hpp"
#include "routes/s3vectors/operations.hpp"

namespace quoravin::routes::s3vectors {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.protocol = models::request::Protocol::Rest;
    // One byte more than the endpoint takes, so that it answers its own 413; larger bodies get
    // the gateway's.
    out.body_limit = max_body + 1;
    // Every call is decoded once, when it is judged; the rows, the endpoint and the audit take
    // the decoding from there.
    out.classify = classify;
    out.audit_prepared = true;
    out.actions = actions::rows();
    // The audit names a call by its route, also one whose members are refused; vector reads and
    // writes are data events.
    out.classification.operation =
        [](const AwsRequest& request) -> std::optional<models::audit::Operation> {
        const auto operation = routed_operation(request);
        if (operation.empty()) return std::nullopt;
        return models::audit::Operation{std::string(operation), operations::read_only(operation),
                                        !operations::data_event(operation)};
    };
    out.classification.action = [](const AwsRequest& request) {
        const auto operation = routed_operation(request);
        return operation.empty() ? std::string("Unknown") : std::string(operation);
    };
    return out;
}

}  // namespace quoravin::routes::s3vectors
