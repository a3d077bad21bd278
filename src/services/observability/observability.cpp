/*
 * Takes audit and other events to the journal: it bounds their text, chooses their sinks and
 * admits them with one receipt per sink. Audit events are normally written straight to text; one
 * past the bound is rebuilt as JSON and goes through the general append to be shortened. For a
 * call that may change state, admit_change runs first, and the room it returns is handed to the
 * append that records the outcome. Nothing is recorded or reserved while the hub is disabled.
 */
#include "services/observability/observability.hpp"

#include <algorithm>

namespace quoravin::services::observability {

namespace {

using clock::millis;

// Appends a record of a payload's stored text, one pending receipt per sink.
void admit(journal::Journal& journal, std::int64_t created_ms, std::string id, std::string kind,
           bool intent, std::vector<std::string> sinks, std::string text,
           std::optional<std::int64_t> event_time, bool changed_state,
           journal::ChangeRoom room = {}) {
    journal::Record record;
    record.id = std::move(id);
    record.created_ms = created_ms;
    record.kind = std::move(kind);
    record.intent = intent;
    record.changed_state = changed_state;
    for (auto& destination : sinks) {
        journal::DeliveryReceipt receipt;
        receipt.destination = std::move(destination);
        record.receipts.push_back(std::move(receipt));
    }
    // The record's payload stays empty: the journal keeps the text and the event time only.
    // Only an intent's caller waits for it; other records are handed over, and the journal logs
    // their refusal as the caller would have.
    if (intent) {
        // A refusal here reaches the caller as an exception, unlike in the other two branches.
        journal.append(std::move(record), std::move(text), event_time);
    } else if (changed_state && room.cost() > 0) {
        // The record of an admitted change takes the room held for it, its refusal logged as a
        // posted record's is.
        try {
            // Only AwsError is turned into a log line; another exception still reaches the caller.
            journal.append(std::move(record), std::move(text), event_time, std::move(room));
        } catch (const AwsError& error) {
            journal.log_refusal("Audit outcome admission failed", error.code);
        }
    } else {
        // Also reached by a change whose room has no cost, which is then posted like other
        // records.
        room.release();  // a call that changed nothing

        // Read from the record, since `kind` was moved into it above, and before the post moves
        // the record away in turn.
        const char* refused = record.kind == "audit"      ? "Audit outcome admission failed"
                              : record.kind == "resource" ? "Resource event admission failed"
                                                          : "Audit record admission failed";
        journal.post(std::move(record), std::move(text), event_time, refused);
    }
}

}  // namespace

Observability::Observability(ObservabilityConfig config, std::string account, RegionCatalog regions,
                             clock::ClockHandle clock, ids::IdSourceHandle ids,
                             std::shared_ptr<journal::Journal> journal)
    : config_(std::move(config)),
      account_(std::move(account)),
      regions_(std::move(regions)),
      clock_(std::move(clock)),
      ids_(std::move(ids)),
      journal_(std::move(journal)) {}

std::shared_ptr<Observability> Observability::create(
    ObservabilityConfig config, std::string account, RegionCatalog regions,
    clock::ClockHandle clock, ids::IdSourceHandle ids, std::shared_ptr<journal::Journal> journal,
    const std::vector<std::string_view>& known_services) {
    // Must come before the moves below, which empty the configuration and the regions.
    config.validate(regions, known_services);
    return std::shared_ptr<Observability>(new Observability(std::move(config), std::move(account),
                                                            std::move(regions), std::move(clock),
                                                            std::move(ids), std::move(journal)));
}

std::string Observability::event_source(std::string_view service) {
    return std::string(service) + ".amazonaws.com";
}

std::vector<std::string> Observability::destinations(std::string_view kind,
                                                     const nlohmann::json& payload) const {
    auto flag = [&payload](const char* name) {
        auto it = payload.find(name);
        return it != payload.end() && it->is_boolean() && it->get<bool>();
    };
    // flag() answers false for a missing member, so the presence of readOnly is tested separately;
    // without that, an event lacking it would count as a change. The mere presence of errorCode
    // rules a change out, whatever its value.
    const bool api_change = kind == "audit" && payload.is_object() &&
                            payload.contains("readOnly") && !flag("readOnly") &&
                            flag("managementEvent") && !payload.contains("errorCode");
    return destinations(kind, api_change);
}

std::vector<std::string> Observability::destinations(std::string_view kind, bool api_change) const {
    std::vector<std::string> out;
    // The order here is the order of the receipts. With both settings on, a changing audit event
    // gets cloudwatch then eventbridge, a read-only one cloudwatch alone. With cloudwatch delivery
    // off, a guest record gets no receipt.
    if (config_.cloudwatch_delivery) out.emplace_back("cloudwatch");
    if (kind == "resource" ||
        (kind == "audit" && config_.api_events_to_eventbridge && api_change)) {
        out.emplace_back("eventbridge");
    }
    return out;
}

void Observability::append(const std::string& id, const std::string& kind, nlohmann::json payload,
                           bool intent, journal::ChangeRoom room) const {
    if (!config_.enabled) return;
    const auto bound = config_.max_event_bytes;
    // The compact text is the stored form as well: it is made once and handed to the journal.
    auto text = journal::payload_text(payload);
    // Text of exactly the bound is kept whole. A payload that is not an object has no members to
    // cut and goes on to the check below.
    if (text.size() > bound && payload.is_object()) {
        if (kind == "audit") {
            payload["requestParameters"] = nlohmann::json::object();
            payload["resources"] = nlohmann::json::array();
            // The reference adds the member when it is absent, and anything but an object is
            // replaced, so that the mark can be set and the erase is valid.
            auto& extension = payload["quoravin"];
            if (!extension.is_object()) extension = nlohmann::json::object();
            extension["truncated"] = true;
            extension.erase("userAgent");
            // The authorization targets are given up only when the first cuts were not enough, so
            // a smaller event keeps its decisions.
            if (journal::payload_text(payload).size() > bound) {
                auto& authorization = extension["authorization"];
                if (authorization.is_object()) {
                    authorization["targets"] = nlohmann::json::array();
                    authorization["truncated"] = true;
                }
            }
        } else {
            // The whole detail is replaced by the mark, while members other than detail and
            // resources stay.
            payload["detail"] = nlohmann::json{{"truncated", true}};
            payload["resources"] = nlohmann::json::array();
        }
        text = journal::payload_text(payload);
    }
    // Applies to intents and other records alike: shortening may not be enough, and the text is
    // then refused before it reaches the journal.
    if (text.size() > bound) {
        throw AwsError::internal("Required audit fields exceed event bound");
    }

    // An intent gets no sinks and so no receipts. The cuts above leave readOnly, managementEvent
    // and errorCode alone, so shortening does not alter the destinations of an audit event.
    auto sinks = intent ? std::vector<std::string>{} : destinations(kind, payload);
    admit(*journal_, millis(clock_->now()), id, kind, intent, std::move(sinks), std::move(text),
          journal::event_time_ms(payload), journal::changed_state(kind, payload), std::move(room));
}

journal::ChangeRoom Observability::admit_change(
    const models::observability::AuditEvent& event) const {
    if (!config_.enabled) return {};
    // What the answer adds to the event (its time, status, outcome, error code) and the frame
    // around its text; an event past the bound is shortened to it.
    constexpr std::uint64_t answer_allowance = 2048;
    const std::uint64_t text = models::observability::stored_text(event).size();
    // With a bound of 10000, a text of 3000 reserves 5048 and one of 50000 reserves 12048.
    return journal_->admit_change(std::min(text, config_.max_event_bytes) + answer_allowance);
}

void Observability::append(models::observability::AuditEvent event, bool intent) const {
    append_event(std::move(event), intent, {});
}

void Observability::append(models::observability::AuditEvent event,
                           journal::ChangeRoom room) const {
    append_event(std::move(event), false, std::move(room));
}

void Observability::append_event(models::observability::AuditEvent event, bool intent,
                                 journal::ChangeRoom room) const {
    if (!config_.enabled) return;
    auto text = models::observability::stored_text(event);
    if (text.size() > config_.max_event_bytes) {
        // Copied first because the same call moves the event into the JSON value, while append
        // takes the id by reference.
        auto id = event.event_id;
        append(id, "audit", models::observability::to_json_value(std::move(event)), intent,
               std::move(room));
        return;
    }
    // Applies the same test as the JSON overload of destinations, on typed members, so no document
    // has to be built.
    auto sinks = intent ? std::vector<std::string>{}
                        : destinations("audit", !event.read_only && event.management_event &&
                                                    !event.error_code);
    // As journal::changed_state reads the stored payload back.
    const bool changed_state = !event.read_only && event.event_name && !event.error_code &&
                               event.extension.outcome == "success";
    // The id is moved out while event_time is read from the same event; they are separate members,
    // so the order in which the arguments are evaluated does not matter.
    admit(*journal_, millis(clock_->now()), std::move(event.event_id), "audit", intent,
          std::move(sinks), std::move(text), journal::event_time_ms(event.event_time),
          changed_state, std::move(room));
}

}  // namespace quoravin::services::observability
