#include "routes/sts/descriptor.hpp"

#include "routes/sts/actions.hpp"

namespace quoravin::routes::sts {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    // Partitions never separate its callers from it.
    out.unpartitioned = true;
    // Wire.
    out.protocol = models::request::Protocol::Query;
    // IAM actions: AssumeRole and GetCallerIdentity need no decision; nothing else is covered.
    out.needs_no_decision = actions::needs_no_decision;
    out.actions = actions::targets;
    return out;
}

}  // namespace quoravin::routes::sts
