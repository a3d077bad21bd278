// Capture: the audit event of one API request under construction. The gateway opens it with
// Observability::begin, tells it what it learns while the request is served (the verified
// caller, the authorization outcome, decisions services took) and finishes it with the response,
// which writes the event to the journal. Owned by the thread serving the request; not shared.
// A capture dropped before finish still writes its event, with the outcome "unknown".
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/authorization.hpp"
#include "models/caller_authority.hpp"
#include "models/observability/records.hpp"
#include "models/request.hpp"
#include "services/clock/clock.hpp"
#include "services/observability/journal/journal.hpp"

namespace quoravin::services::observability {

class Observability;

class Capture {
  public:
    Capture(Capture&& other) noexcept;
    Capture& operator=(Capture&&) = delete;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    ~Capture();

    // The caller that the signature proved.
    void verified(const models::caller_authority::VerifiedIdentity& identity);
    // A role session's attributes (merged into userIdentity) and its workload description.
    void session(const nlohmann::json& attributes, const std::optional<nlohmann::json>& workload);
    // The authorization outcome and whether it was enforced.
    void authorization(models::authorization::AuthorizationOutcome outcome, bool enforced);
    // The authorization could not be evaluated; `code` is the error that stopped it.
    void unevaluated(const std::string& code, bool enforced);
    // Decisions that services took on the request's behalf; kept only after an outcome.
    void delegated(std::vector<models::authorization::TargetDecision> decisions);
    // Before a mutating request runs: under the "require-intent" policy writes its event, else
    // reserves the room of the record of its change, which `finish` hands to that record (a
    // capture dropped or finished with a failure lets it go). Throws the journal's refusal,
    // which must fail the request.
    void require_intent();
    // Closes the capture with the response and writes the event; never fails toward the caller.
    void finish(const AwsResponse& response);
    // The call it describes will not run after all (the close of a console that never opened):
    // writes nothing and lets the reserved room go. An intent written already stays, as one
    // of a capture dropped unfinished does.
    void withdraw();

    // The event as it stands; nothing once written.
    const std::optional<models::observability::AuditEvent>& event() const {
        stamp();
        return event_;
    }

  private:
    // Made only by Observability::begin (and instance_capture, through it), so that every
    // capture is one the reservation rule of scripts/conventions_check.py sees opened.
    friend class Observability;
    Capture(std::shared_ptr<const Observability> hub, models::observability::AuditEvent event);

    std::int64_t elapsed_ms() const;
    // Writes the time the capture began as the event's time, unless it has one: most events
    // are finished with the time of their answer, so the first one is written only when needed.
    void stamp() const;

    mutable std::optional<models::observability::AuditEvent> event_;
    clock::WallTime begun_at_{};
    std::optional<models::authorization::AuthorizationOutcome> authorization_;
    bool enforced_ = false;
    std::chrono::nanoseconds started_{};
    std::shared_ptr<const Observability> hub_;
    bool intent_written_ = false;
    journal::ChangeRoom room_;
};

// The error code recorded for a failed response: "x-amzn-errortype", a JSON "__type" or
// "code", the first XML "Code" element, else "RequestFailed"; the part after the last "#", and
// "RequestFailed" unless it is at most 64 ASCII letters and digits.
std::string error_code(const AwsResponse& response);

// "success" below status 400, else "failure"; a reply to an operation that its service's
// classification lists in `errors_in_success` (S3's copies and multipart completion) fails
// whatever its status when its body is an XML "Error" document.
bool failed(const models::observability::AuditEvent& event, const AwsResponse& response);

}  // namespace quoravin::services::observability
