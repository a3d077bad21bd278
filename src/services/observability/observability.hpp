// Observability: the hub through which every audit event, resource-change event and guest log
// line reaches the audit journal. Built once by the assembly and shared (std::shared_ptr);
// immutable after construction except for its interior counters, so safe to use from any thread.
// The per-thread request slots it reads are in services/context.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/authorization.hpp"
#include "models/call_facts.hpp"
#include "models/config/observability_config.hpp"
#include "models/observability/request_context.hpp"
#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/context/context.hpp"
#include "services/ids/id_source.hpp"
#include "services/loops/pace.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/registry/registry.hpp"
#include "services/observability/registry/services.hpp"
#include "services/observability/sink.hpp"

namespace quoravin::services::observability {

class Capture;  // capture.hpp

namespace config = models::config;
using config::ObservabilityConfig;
using models::authorization::TargetDecision;

// A resource-change notification queued while a catalog was saved, replayed by the next
// delivery pass inside the request context that was current when it was queued.
struct Deferred {
    Region region;
    std::string source;
    std::string detail_type;
    std::vector<std::string> resources;
    nlohmann::json detail;
    models::observability::RequestContext context;
};

// At most this many notifications wait for the delivery pass; more are refused and counted.
inline constexpr std::size_t deferred_capacity = 128;

class Observability {
  public:
    // Validates `config` against the regions and the service names the operation registry knows
    // (tests may hand in their own list); throws that AwsError on failure.
    static std::shared_ptr<Observability> create(
        ObservabilityConfig config, std::string account, RegionCatalog regions,
        clock::ClockHandle clock, ids::IdSourceHandle ids,
        std::shared_ptr<journal::Journal> journal,
        const std::vector<std::string_view>& known_services = registry::services());

    Observability(const Observability&) = delete;
    Observability& operator=(const Observability&) = delete;

    // The single door into the journal: shortens an oversized payload, chooses its delivery
    // destinations and appends it. `kind` is "audit", "resource" or "guest"; `intent` marks the
    // pre-write of an audit event. Only an intent waits for the journal (and throws its
    // refusals); other records are handed to it, which logs a refusal. Throws InternalFailure
    // "Required audit fields exceed event bound". Does nothing while observability is disabled.
    void append(const std::string& id, const std::string& kind, nlohmann::json payload, bool intent,
                journal::ChangeRoom room = {}) const;
    // The same for an audit event, written straight to its stored text; only an event past the
    // bound is built as a document to be shortened.
    void append(models::observability::AuditEvent event, bool intent) const;
    // The same for the event of a call that `admit_change` admitted: the record of its change
    // takes the room held for it (let go of when the call changed nothing).
    void append(models::observability::AuditEvent event, journal::ChangeRoom room) const;
    // Before a call that may change state runs: reserves the room of the record of its change,
    // or throws the journal's refusal ("AuditCapacityExceeded", 503) when that record could not
    // be kept, so that the call is refused rather than run unaudited. Holds nothing while
    // observability is disabled.
    journal::ChangeRoom admit_change(const models::observability::AuditEvent& event) const;

    // Whether the calls of `service` are audited at all: auditing on, a service its descriptor
    // keeps in the audit and the settings name (or settings that name none).
    bool audits(std::string_view service) const;
    // Opens the audit capture of a call by its facts (routes/gateway/call_facts.hpp reads them),
    // or nothing when the call is not audited (see audits and keeps; a data event that names no
    // resource of the settings' prefixes). Never fails.
    static std::optional<Capture> begin(std::shared_ptr<const Observability> hub,
                                        models::call_facts::CallFacts facts);

    // Records a resource-change event now. Never fails: a refused event is logged and dropped.
    void resource(const Region& region, const std::string& source, const std::string& detail_type,
                  std::vector<std::string> resources, nlohmann::json detail) const;
    // Queues a resource-change event for the next delivery pass (at most deferred_capacity wait).
    void defer_resource(const Region& region, const std::string& source,
                        const std::string& detail_type, std::vector<std::string> resources,
                        nlohmann::json detail) const;
    // Takes every queued notification, oldest first.
    std::vector<Deferred> take_deferred() const;
    std::size_t pending_notifications() const;

    // The sinks a non-intent record of this kind and payload goes to, in delivery order.
    std::vector<std::string> destinations(std::string_view kind,
                                          const nlohmann::json& payload) const;
    // The same, told whether the record is a successful, non-read-only management audit event.
    std::vector<std::string> destinations(std::string_view kind, bool api_change) const;

    // Registers the sink that receives the records whose receipts name `name`, replacing one of
    // the same name.
    void add_sink(const std::string& name, std::shared_ptr<Sink> sink);
    // One delivery pass: records the queued catalog notifications, then attempts every due
    // receipt in sequence order, each sink call bounded by delivery_limit, and writes each
    // outcome back to the journal. A sink that takes batches gets its due records in batches
    // of at most batch_records records and batch_bytes of payload; other sinks one call per
    // record. Returns at once when another pass is under way. Never throws. Returns how many
    // receipts it attempted in batches.
    std::size_t deliver_due() const;
    // The operator status: the journal's counters, the queued and refused catalog notifications
    // and each sink's own status under "sinks".
    nlohmann::json status() const;
    // Starts the delivery loop on `runner`: a pass and a compaction every second, from now until
    // the process stops or the hub is gone (the loop holds it only weakly). Within the second,
    // a pass that attempted at least a full batch is followed by another at once (whose batches
    // go out while the first one's finish, when that one found more than batches_in_flight
    // batches), and one that attempted fewer by another as soon as the journal has made more
    // records due.
    static void start(const std::shared_ptr<Observability>& hub, background::Background& runner,
                      loops::PaceHandle pace);

    const ObservabilityConfig& config() const { return config_; }
    const std::string& account() const { return account_; }
    const RegionCatalog& regions() const { return regions_; }
    const std::shared_ptr<journal::Journal>& journal() const { return journal_; }
    const clock::ClockHandle& clock() const { return clock_; }
    const ids::IdSourceHandle& ids() const { return ids_; }

    std::uint64_t rejected_notifications() const { return rejected_notifications_; }

    // "<service>.amazonaws.com", the form in which CloudTrail names event sources.
    static std::string event_source(std::string_view service);

  private:
    Observability(ObservabilityConfig config, std::string account, RegionCatalog regions,
                  clock::ClockHandle clock, ids::IdSourceHandle ids,
                  std::shared_ptr<journal::Journal> journal);
    // The two `append`s of an audit event.
    void append_event(models::observability::AuditEvent event, bool intent,
                      journal::ChangeRoom room) const;

    struct Batch;
    struct UnderWay;
    // deliver_due; `hand_on`: a pass that attempted more than the batches under way can hold
    // leaves its batches under way for the next pass, which the loop starts at once, instead of
    // waiting for them all.
    std::size_t deliver_pass(bool hand_on) const;
    // Lands the batches a pass left under way.
    void land_under_way() const;
    // Whether the receipt is to be attempted in this pass; stamps a redrive and dead-letters
    // (and saves) a receipt past its age.
    bool ready(const journal::StoredRecord& record, journal::DeliveryReceipt& receipt,
               std::int64_t now_ms) const;
    // The receipt once an attempt with this outcome is counted.
    static journal::DeliveryReceipt attempted(const journal::StoredRecord& record,
                                              journal::DeliveryReceipt receipt, std::int64_t now,
                                              const Outcome& outcome);
    // Receipts of attempts, by record id, to be saved together.
    using Settled = std::vector<std::pair<std::string, journal::DeliveryReceipt>>;
    // Saves the receipts in one hand-off to the journal; a failure is logged.
    void save_all(Settled settled) const;
    // Hands the batch to its sink and puts it with those under way, leaving `batch` empty; once
    // batches_in_flight are there, lands the oldest first.
    void launch(Batch& batch, UnderWay& under_way, std::int64_t now_ms) const;
    // Waits for the oldest batch's outcomes (until its deadline) and saves its receipts
    // together.
    void land_oldest(UnderWay& under_way, std::int64_t now_ms) const;
    void save(const std::string& id, journal::DeliveryReceipt receipt) const;
    std::shared_ptr<Sink> sink(const std::string& name) const;

    // Sinks by name; the mutex is held only to change the map or copy from it.
    mutable std::mutex sinks_mutex_;
    std::map<std::string, std::shared_ptr<Sink>, std::less<>> sinks_;
    // The single delivery permit: a pass runs only while holding it.
    mutable std::mutex delivery_permit_;
    // Under the permit: the batches the last pass left under way (none: it landed them all).
    mutable std::shared_ptr<UnderWay> under_way_;

    const ObservabilityConfig config_;
    const std::string account_;
    const RegionCatalog regions_;
    const clock::ClockHandle clock_;
    const ids::IdSourceHandle ids_;
    const std::shared_ptr<journal::Journal> journal_;
    mutable std::atomic<std::uint64_t> rejected_notifications_{0};
    mutable std::mutex deferred_mutex_;
    mutable std::deque<Deferred> deferred_;
};

// The request slots live below the hub (services/context); its callers know them by these names.
using services::context::context;
using services::context::ContextScope;
using services::context::decision_list;
using services::context::DecisionList;
using services::context::DecisionScope;
using services::context::note_decision;
using services::context::observer;
using services::context::ObserverScope;
using services::context::RequestContext;

// Whether the settings keep the events of the operation's kind (management or data).
bool keeps(const ObservabilityConfig& config, const models::audit::Operation& operation);

// Reports a committed change of `service` ("dynamodb", "states" …) as a "Resource Change" event
// from "quoravin.<service>" through the calling thread's hub; nothing outside an ObserverScope.
void committed(const Region& region, const std::string& service, std::vector<std::string> resources,
               nlohmann::json detail);

}  // namespace quoravin::services::observability
