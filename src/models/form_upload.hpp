// A browser form upload: a service may take a POST whose multipart/form-data body stands for a
// signed call (the form carries the credential and the signature of its own policy). FormUpload
// is what the service's descriptor offers the gateway; FormSteps is what the gateway lends the
// service for one such call (the caller authority, the audit capture, the decision). A FormUpload
// is built once and shared read-only; a FormSteps belongs to the one thread serving its call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "models/caller_authority.hpp"
#include "models/raw_call.hpp"
#include "models/region.hpp"
#include "models/request.hpp"

namespace quoravin::models::form_upload {

using caller_authority::VerifiedIdentity;

class FormSteps {
  public:
    virtual ~FormSteps() = default;
    // The authority that verifies the form's signature; null when the server verifies no
    // caller.
    virtual const caller_authority::CallerAuthority* authority() const = 0;
    // Names the verified caller in the call's audit record.
    virtual void attribute(const VerifiedIdentity& identity) = 0;
    // The enabled region named `name`; throws "InvalidRegion" (400).
    virtual region::Region region(std::string_view name) const = 0;
    // Decides the service's request on the caller's behalf under the enforcement mode, as for
    // a signed call, and records the decision. Throws the refusal (AwsError).
    virtual void authorize(request::AwsRequest& request, const VerifiedIdentity& identity) = 0;
    // The audit intent is written before the service acts.
    virtual void require_intent() = 0;
};

// What the service answers, and the request its endpoint received (its body kept or not),
// which the endpoint hears of once the call has finished; none when the form never became one.
struct FormReply {
    request::AwsResponse response;
    std::optional<request::AwsRequest> received;
};

struct FormUpload {
    // The calls the service takes as form uploads (the gateway offers none to a host that a
    // service owns whole). Cheap and free of side effects.
    std::function<bool(const raw_call::RawCall&)> takes;
    // The largest form; the gateway holds the whole form in memory.
    std::uint64_t max_bytes = 0;
    // One of the service's upload permits, held while the form is served; throws AwsError when
    // none is free.
    std::function<std::shared_ptr<void>()> admit;
    // The audit's description of the call: `audit`, as the gateway describes any call, made the
    // service's.
    std::function<void(const raw_call::RawCall&, request::AwsRequest& audit)> describe;
    // Serves the form read whole in the call's body, every failure in the service's own error
    // shape (`audit` is the call as described). Never throws.
    std::function<FormReply(const raw_call::RawCall&, const request::AwsRequest& audit,
                            FormSteps& steps)>
        serve;
};

}  // namespace quoravin::models::form_upload
