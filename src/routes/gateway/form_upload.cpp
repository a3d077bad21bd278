// The gateway's road for browser form uploads: the service that takes the form verifies it and
// answers; the gateway lends it the caller authority, the audit capture and the decision under
// the enforcement mode, as for any signed call.
#include <spdlog/spdlog.h>

#include "routes/gateway/call_facts.hpp"
#include "routes/gateway/decisions.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/gateway/replies.hpp"
#include "services/observability/capture.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::routes::gateway {

namespace {

// Lends one form call the gateway's authority, regions and capture through steps that the service
// calls back. It owns none of them and lives on the stack of serve_form, so a service must not
// keep a reference to it after serve returns. Authority and capture may each be null; the steps
// that need a missing one do nothing.
class Steps final : public models::form_upload::FormSteps {
  public:
    Steps(const CallerAuthority* authority, models::config::IamEnforcement mode,
          const models::region::RegionCatalog& regions,
          const models::service::ServiceDescriptor& service,
          services::observability::Capture* capture)
        : authority_(authority),
          mode_(mode),
          regions_(regions),
          service_(service),
          capture_(capture) {}

    const CallerAuthority* authority() const override { return authority_; }
    void attribute(const VerifiedIdentity& identity) override {
        if (capture_ && authority_) gateway::attribute(*authority_, *capture_, identity);
    }
    models::region::Region region(std::string_view name) const override {
        return regions_.resolve(name);
    }
    void authorize(AwsRequest& request, const VerifiedIdentity& identity) override {
        // As for a signed call: without an authority nothing is decided.
        if (!authority_) return;
        // Passes false for always, so the full check depends on the mode, the service and the
        // session. The endpoint can be dereferenced because serve_form has already turned away a
        // service without one.
        gateway::authorize(*authority_, mode_, request, identity, false, service_,
                           *service_.endpoint, capture_);
    }
    void require_intent() override {
        if (capture_) capture_->require_intent();
    }

  private:
    const CallerAuthority* authority_;
    models::config::IamEnforcement mode_;
    const models::region::RegionCatalog& regions_;
    const models::service::ServiceDescriptor& service_;
    services::observability::Capture* capture_;
};

}  // namespace

// Asks the descriptors in the order the registry lists them; the first whose form handler takes
// the call wins, and null means that none did.
const models::service::ServiceDescriptor* GatewayRoute::form_owner(const RawCall& call) const {
    for (const auto& descriptor : services_.all()) {
        if (descriptor.form_upload && descriptor.form_upload->takes(call)) return &descriptor;
    }
    return nullptr;
}

AwsResponse GatewayRoute::serve_form(const models::service::ServiceDescriptor& service,
                                     const RawCall& call,
                                     const std::optional<std::string>& peer_ip) const {
    const auto request_id = ids_->uuid();
    if (!service.endpoint) {
        return refusal(call,
                       AwsError("UnknownService",
                                "Service '" + service.name + "' is not provided by quoravin", 400),
                       request_id);
    }
    auto audit = audit_request(call, request_id, true);
    // Runs before the capture is opened from the same audit request, so that what the service
    // fills in can reach the capture.
    service.form_upload->describe(call, audit);
    auto capture = audit_capture(observability_, audit, peer_ip);
    Steps steps(iam_.get(), enforcement_, regions_, service, capture ? &*capture : nullptr);
    auto reply = service.form_upload->serve(call, audit, steps);

    // The capture is finished while the response is still whole; it is moved out just at the
    // return.
    if (capture) capture->finish(reply.response);
    // The reply is already settled, so a standard exception from the endpoint's hook is logged and
    // the client still gets its response. The metadata comes from the request the service reports
    // as received, or from the audit request when it reports none.
    try {
        service.endpoint->request_finished(
            outcome_metadata(reply.received ? *reply.received : audit), reply.response);
    } catch (const std::exception& error) {
        spdlog::error("the {} endpoint failed to finish a request: {}", service.name, error.what());
    }
    return std::move(reply.response);
}

}  // namespace quoravin::routes::gateway
