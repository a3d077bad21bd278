#include "routes/kms/descriptor.hpp"

#include "routes/kms/kms_endpoint.hpp"

namespace quoravin::routes::kms {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out =
        models::service::json_service(name, std::move(endpoint), std::string(target_prefix) + ".");
    // Keys are used for verified callers only: a key nobody owns is refused in every mode.
    out.strict_keys = true;
    // A signature that does not match is its clients' "InvalidSignatureException", a 400.
    out.errors.signature_mismatch = {{"InvalidSignatureException", 400}};
    // An unsigned call naming a KMS operation is answered by KMS itself: its members are judged
    // first, then it is refused for want of a verified caller.
    out.takes_unsigned = true;
    out.unsigned_path = [](const models::raw_call::RawCall& call) {
        const auto target = call.header("x-amz-target");
        return call.method == "POST" && call.path == "/" && target &&
               target->starts_with(std::string(target_prefix) + ".");
    };
    // Policies are the largest input; a megabyte leaves room and bounds what one call holds.
    out.body_limit = 1'048'576;
    // KMS decides its calls itself (the key policy with the caller's identity policies), so the
    // gateway's decision needs no KMS targets.
    out.decides_itself = true;
    // The audit records the key a call names ("KeyId") and
    // never a body: plaintexts, data keys and blobs stay out of the trail.
    out.classification.identifier_names = {"KeyId"};
    return out;
}

}  // namespace quoravin::routes::kms
