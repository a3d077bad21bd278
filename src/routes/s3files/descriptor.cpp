#include "routes/s3files/descriptor.hpp"

#include "routes/s3files/actions.hpp"
#include "routes/s3files/decoding.hpp"
#include "routes/s3files/operations.hpp"

namespace quoravin::routes::s3files {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.protocol = models::request::Protocol::Rest;
    // The gateway's refusals keep its JSON error ("AccessDeniedException"), the shape the
    // REST-JSON clients read; the S3 family's XML document would leave them without a code.
    // Every call is decoded once, when it is judged; the rows, the endpoint and the audit take
    // the decoding from there.
    out.classify = classify;
    out.audit_prepared = true;
    out.actions = actions::rows(endpoint);
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    out.classification.operation =
        [](const AwsRequest& request) -> std::optional<models::audit::Operation> {
        const auto decoding = decoding_of(request);
        if (!decoding->decoded || !operations::served(decoding->decoded->operation)) {
            return std::nullopt;
        }
        const auto operation = decoding->decoded->operation;
        return models::audit::Operation{std::string(operation), operations::read_only(operation),
                                        true};
    };
    out.classification.action = [](const AwsRequest& request) {
        const auto decoding = decoding_of(request);
        return decoding->decoded ? std::string(decoding->decoded->operation)
                                 : std::string("Unknown");
    };
    return out;
}

}  // namespace quoravin::routes::s3files
