/*
 * Builds one audit event per request: begin applies the configured filters and fills in what is
 * known up front, later calls add identity, authorization and intent, and finish judges the
 * response and appends the event to the journal. An engaged event_ marks a capture as open;
 * finish, withdraw and a move empty it, after which the destructor writes nothing. room_ carries
 * journal space reserved by require_intent to the append in finish. A successful change also
 * announces a resource event, unless its service reports such changes itself.
 */
#include "services/observability/capture.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <pugixml.hpp>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/context/context.hpp"
#include "services/observability/observability.hpp"
#include "services/observability/registry/registry.hpp"

namespace quoravin::services::observability {

namespace {

using models::observability::AuditEvent;

std::string now_text(const clock::Clock& clock) {
    return models::date_time::rfc3339(clock.now(), models::date_time::Zone::Numeric);
}

// The service whose calls an event source names (Observability::event_source read back).
std::string_view source_service(std::string_view source) {
    // The suffix is what event_source adds to an empty service name, worked out once. The result
    // is a view into `source`, so it must not outlive the caller's string.
    static const std::string suffix = Observability::event_source("");
    if (!source.ends_with(suffix)) return {};
    return source.substr(0, source.size() - suffix.size());
}

// The first 256 Unicode scalar values of the header, ill-formed bytes replaced.
std::string user_agent(std::string_view header) {
    // The cut counts code points, not bytes, so no multi-byte character is split and the result
    // may take up to 1024 bytes (256 times 4).
    auto code_points = models::utf8::decode_lossy(header);
    if (code_points.size() > 256) code_points.resize(256);
    std::string out;
    for (char32_t c : code_points) models::utf8::append(out, c);
    return out;
}

bool resolvable(const RegionCatalog& regions, std::string_view name) {
    try {
        // The catalog answers an unknown region by throwing AwsError, which becomes false here;
        // any other exception passes through.
        regions.resolve(name);
        return true;
    } catch (const AwsError&) {
        return false;
    }
}

// Services that publish their own state-change events for these calls.
constexpr std::string_view self_reported[] = {
    "Invoke",           "RunTask",           "StopTask",         "RunInstances",
    "StopInstances",    "CreateService",     "UpdateService",    "DeleteService",
    "StopExecution",    "StartInstances",    "StopDBInstance",   "StartExecution",
    "RebootInstances",  "StartDBInstance",   "CreateDBInstance", "DeleteDBInstance",
    "RebootDBInstance", "TerminateInstances"};

std::optional<std::string> xml_code(std::string_view body) {
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size())) return std::nullopt;
    // The search goes depth first in document order, so the first Code element wins at whatever
    // depth, as in ErrorResponse/Error/Code. The name must match exactly, without a namespace
    // prefix.
    auto code = document.find_node(
        [](const pugi::xml_node& node) { return std::string_view(node.name()) == "Code"; });
    if (!code) return std::nullopt;
    // The text belongs to the pugixml document, which is gone on return, so it is copied out.
    std::string text = code.text().get();
    if (text.empty()) return std::nullopt;
    return text;
}

bool xml_error_document(std::string_view body) {
    // The size is tested first, so that a long reply costs neither the UTF-8 check nor a parse.
    if (body.size() > registry::response_parse_limit || !models::utf8::valid(body)) return false;
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size())) return false;
    // Only the root element counts: an ErrorResponse that contains an Error does not match.
    return std::string_view(document.document_element().name()) == "Error";
}

}  // namespace

std::string error_code(const AwsResponse& response) {
    std::optional<std::string> found;
    for (const auto& [name, value] : response.headers) {
        if (models::request::ascii_lower(name) == "x-amzn-errortype") {
            found = value;
            break;
        }
    }
    // Bodies past the bound offer no candidate: no reply is parsed whole for its error code.
    const bool readable = response.body.size() <= registry::response_parse_limit;
    // The sources are tried in order and a later one is read only when the earlier ones gave
    // nothing. A member that is not text gives nothing: {"__type":5,"code":"Fallback"} yields
    // "Fallback".
    if (!found && readable) {
        const auto body = registry::json_body(response.body);
        const models::aws::json_members::Members given(body, registry::audit_rules);
        found = given.text("__type");
        if (!found) found = given.text("code");
    }
    if (!found && readable) found = xml_code(response.body.view());
    std::string code = found.value_or("RequestFailed");
    // "com.amazonaws.dynamodb.v20120810#ResourceNotFoundException" is cut to
    // "ResourceNotFoundException". The cut comes before the length check, so a long prefix does
    // not count toward the 64.
    if (auto hash = code.rfind('#'); hash != std::string::npos) code.erase(0, hash + 1);
    const bool plain =
        code.size() <= 64 && std::all_of(code.begin(), code.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
    // A code that fails the check is replaced whole, not trimmed: "Throttled:x" becomes
    // "RequestFailed" because of its colon.
    return plain ? code : "RequestFailed";
}

bool failed(const AuditEvent& event, const AwsResponse& response) {
    if (response.status >= 400) return true;
    if (!event.event_name) return false;
    const auto* classified = registry::classification(source_service(event.event_source));
    if (!classified) return false;
    const auto& operations = classified->errors_in_success;
    // The operation is looked up before the body is read, so replies to unlisted operations are
    // not parsed here.
    return std::find(operations.begin(), operations.end(), *event.event_name) != operations.end() &&
           xml_error_document(response.body.view());
}

bool Observability::audits(std::string_view service) const {
    if (!config_.enabled || !registry::audited(service)) return false;
    // An empty service list means no restriction beyond what the registry audits.
    return config_.services.empty() || std::find(config_.services.begin(), config_.services.end(),
                                                 service) != config_.services.end();
}

bool keeps(const ObservabilityConfig& config, const models::audit::Operation& operation) {
    return operation.management ? config.management_events : config.data_events;
}

std::optional<Capture> Observability::begin(std::shared_ptr<const Observability> hub,
                                            models::call_facts::CallFacts facts) {
    if (!hub) return std::nullopt;
    const auto& config = hub->config();
    const auto& service = facts.service.as_str();
    if (!hub->audits(service)) return std::nullopt;

    AuditEvent event;
    const auto* classified = registry::classification(service);
    const auto& operation = facts.operation;
    // The filters below need an operation. A request without one skips them and is recorded as a
    // LocalRequestFailure, even with management and data events both switched off.
    if (operation) {
        if (!keeps(config, *operation)) return std::nullopt;
        if (!operation->management && !config.resource_prefixes.empty()) {
            // One matching resource is enough to keep the call. With prefixes configured, a data
            // event that names no resource is dropped, since any_of over nothing is false.
            const bool kept = std::any_of(
                facts.resources.begin(), facts.resources.end(), [&](const auto& resource) {
                    return std::any_of(config.resource_prefixes.begin(),
                                       config.resource_prefixes.end(), [&](const auto& prefix) {
                                           return resource.resource_name.starts_with(prefix);
                                       });
                });
            if (!kept) return std::nullopt;
        }
        event.event_name = operation->name;
        event.read_only = operation->read_only;
        event.management_event = operation->management;
        if (facts.identifiers.is_object()) event.request_parameters = std::move(facts.identifiers);
        event.resources = std::move(facts.resources);
    }

    const auto& regions = hub->regions();
    const auto& region = facts.region.name();
    const bool known_region = resolvable(regions, region);
    const bool filed_in_history = classified && classified->history_region;
    // Two cases are filed under the history region: a service classified that way and a region the
    // catalog cannot resolve. With history in us-west-2, an IAM call signed for us-east-1 gets
    // us-west-2 here and keeps us-east-1 as its signing region.
    event.aws_region =
        !filed_in_history && known_region ? std::string(region) : config.history_region;

    auto& extension = event.extension;
    if (known_region) extension.signing_region = std::string(region);
    extension.lineage = context().lineage;
    if (facts.user_agent) extension.user_agent = user_agent(*facts.user_agent);

    // The id is drawn after the filters, so calls that are not audited use none up.
    event.event_id = hub->ids()->uuid();
    event.event_source = event_source(service);
    event.recipient_account_id = hub->account();
    event.request_id = std::move(facts.request_id);
    event.user_identity.type = facts.anonymous ? "Anonymous" : "Unverified";
    event.event_category = event.management_event ? "Management" : "Data";
    event.event_type = operation ? "AwsApiCall" : "LocalRequestFailure";
    if (facts.source_ip) event.source_ip_address = std::move(*facts.source_ip);
    return Capture(std::move(hub), std::move(event));
}

// Members are initialised in the order of their declaration, not of this list. hub_ is declared
// after begun_at_ and started_, so both clocks are read before the pointer is moved away;
// declaring hub_ earlier would make them read through an empty pointer.
Capture::Capture(std::shared_ptr<const Observability> hub, AuditEvent event)
    : event_(std::move(event)),
      begun_at_(hub->clock()->now()),
      started_(hub->clock()->monotonic_now()),
      hub_(std::move(hub)) {}

// Moving an optional leaves its source engaged, so exchange empties it explicitly. The source then
// counts as closed and its destructor writes nothing.
Capture::Capture(Capture&& other) noexcept
    : event_(std::exchange(other.event_, std::nullopt)),
      begun_at_(other.begun_at_),
      authorization_(std::move(other.authorization_)),
      enforced_(other.enforced_),
      started_(other.started_),
      hub_(std::move(other.hub_)),
      intent_written_(other.intent_written_),
      room_(std::move(other.room_)) {}

Capture::~Capture() {
    if (!event_ || !hub_) return;
    // The request ended without an answer: what is known so far is kept.
    event_->extension.outcome = "unknown";
    event_->extension.duration_ms = elapsed_ms();
    // The intent already in the journal stands as the record of this request, so no second one is
    // added.
    if (intent_written_) return;
    stamp();
    room_.release();  // not known to have changed anything
    // An exception leaving a destructor would end the process, so a refused append is swallowed
    // here.
    try {
        hub_->append(*event_, false);
    } catch (const std::exception&) {
    }
}

void Capture::stamp() const {
    if (event_ && event_->event_time.empty()) {
        event_->event_time =
            models::date_time::rfc3339(begun_at_, models::date_time::Zone::Numeric);
    }
}

std::int64_t Capture::elapsed_ms() const {
    // Durations use the monotonic clock, so a change of the wall clock cannot distort them. The
    // cast drops fractions: 42.9 ms is recorded as 42.
    auto elapsed = hub_->clock()->monotonic_now() - started_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void Capture::verified(const models::caller_authority::VerifiedIdentity& identity) {
    if (!event_) return;
    // The order of the tests matters: an assumed role is known by its ARN and may have an empty
    // user name, as root has, so the ARN is looked at first.
    std::string type = identity.arn.find(":assumed-role/") != std::string::npos ? "AssumedRole"
                       : !identity.user_name.empty()                            ? "IAMUser"
                                                                                : "Root";
    auto& caller = event_->user_identity;
    caller.type = std::move(type);
    caller.arn = identity.arn;
    caller.account_id = hub_->account();
    caller.access_key_id = identity.access_key_id;
    caller.user_name = identity.user_name;
    // This clears attributes merged earlier, so session() has to come after verified() for them to
    // be kept.
    caller.session = nullptr;
}

void Capture::session(const nlohmann::json& attributes,
                      const std::optional<nlohmann::json>& workload) {
    if (!event_) return;
    if (attributes.is_object()) {
        auto& merged = event_->user_identity.session;
        if (!merged.is_object()) merged = nlohmann::json::object();
        // Attributes merge over repeated calls; for a name given twice the later value wins.
        for (const auto& [name, value] : attributes.items()) merged[name] = value;
    }
    if (workload) event_->extension.workload = *workload;
}

void Capture::authorization(models::authorization::AuthorizationOutcome outcome, bool enforced) {
    // The record is taken before the outcome is moved into authorization_, which delegated() later
    // extends.
    if (event_) event_->extension.authorization = outcome.record(enforced);
    authorization_ = std::move(outcome);
    enforced_ = enforced;
}

void Capture::unevaluated(const std::string& code, bool enforced) {
    if (!event_) return;
    event_->extension.authorization = {
        {"decision", "Unevaluated"}, {"enforced", enforced}, {"errorCode", code}};
}

void Capture::delegated(std::vector<models::authorization::TargetDecision> decisions) {
    if (decisions.empty() || !authorization_) return;
    // Read before the next line moves the outcome away.
    const bool was_empty = authorization_->targets.empty() && !authorization_->candidate_action;
    auto outcome = std::move(*authorization_).with(std::move(decisions));
    // Recording again replaces the earlier entry with one that includes the new targets. If the
    // outcome held neither targets nor a candidate action, the delegated decisions are its whole
    // content and it is marked enforced, even when it was first given as not enforced.
    authorization(std::move(outcome), enforced_ || was_empty);
}

void Capture::require_intent() {
    if (!event_ || event_->read_only) return;
    if (hub_->config().sink_failure_policy != config::SinkFailurePolicy::RequireIntent) {
        // Only a named call that succeeds is recorded as a change (journal::changed_state).
        if (event_->event_name) room_ = hub_->admit_change(*event_);
        return;
    }
    // The append below bypasses finish, which otherwise sets the time, so the start of the request
    // is filled in first.
    stamp();
    hub_->append(*event_, true);
    // Set only after the append returned: if it throws, the flag stays false and the destructor
    // still tries to write the event.
    intent_written_ = true;
}

void Capture::withdraw() {
    event_.reset();
    room_.release();
}

void Capture::finish(const AwsResponse& response) {
    if (!event_) return;
    auto event = std::move(*event_);
    // Emptied before anything below can throw, so the destructor cannot write the same event a
    // second time.
    event_.reset();

    // Replaces the start time that event() or an intent may have stamped: a finished event carries
    // the time of its answer.
    event.event_time = now_text(*hub_->clock());
    event.extension.http_status = response.status;
    event.extension.duration_ms = elapsed_ms();
    const bool failure = failed(event, response);
    event.extension.outcome = failure ? "failure" : "success";
    if (failure) event.error_code = error_code(response);

    auto batch = registry::batch_outcomes(response);
    if (!batch.is_null()) event.extension.batch_outcomes = batch;

    const auto name = event.event_name.value_or("");
    if (!failure && event.event_name && !event.read_only &&
        std::find(std::begin(self_reported), std::end(self_reported), name) ==
            std::end(self_reported)) {
        try {
            auto region = hub_->regions().resolve(event.aws_region);
            std::vector<std::string> resources;
            for (const auto& resource : event.resources) {
                resources.push_back(resource.resource_name);
            }
            // The source keeps the part before the first dot: "lambda.amazonaws.com" becomes
            // "quoravin.lambda".
            hub_->resource(
                region, "quoravin." + event.event_source.substr(0, event.event_source.find('.')),
                "API Mutation Completed", std::move(resources),
                {{"operation", name}, {"requestId", event.request_id}, {"batchOutcomes", batch}});
        } catch (const AwsError&) {
            // The event's region is always a configured one; nothing to announce otherwise.
        }
    }

    try {
        // Space reserved by require_intent goes along with the event. The request has been served
        // by now, so a refusal is logged and not passed on.
        hub_->append(std::move(event), std::move(room_));
    } catch (const AwsError& error) {
        spdlog::warn("Audit outcome admission failed code={}", error.code);
    }
}

}  // namespace quoravin::services::observability
