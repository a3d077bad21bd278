// The delivery loop of the hub: sinks, passes over the journal's receipts, the compaction tick
// and the operator status.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "services/background/elastic_pool.hpp"
#include "services/context/context.hpp"
#include "services/loops/completion.hpp"
#include "services/loops/periodic_timer.hpp"
#include "services/loops/round.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::observability {

// One sink call, shared by the loop and the thread that makes it: the loop may stop waiting
// while the call goes on.
struct DeliveryCall {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::vector<Outcome> outcomes;
};

namespace {

constexpr std::int64_t day_ms = 86'400'000;
// A journal at its disk bound refuses every receipt of a pass: logged at most once a second.
constexpr const char* receipt_refused = "Cannot save delivery receipt";

const loops::RoundWarnings compaction_warnings{"Audit compaction failed", true, std::nullopt};

using clock::millis;

// Starts `work` (one outcome per record of the call) on a thread of its own; the work keeps its
// own references to the sink and the records, so giving up on it is safe. A call that throws
// fails each of its `count` records with its error.
std::shared_ptr<DeliveryCall> start_call(std::function<std::vector<Outcome>()> work,
                                         std::size_t count) {
    auto call = std::make_shared<DeliveryCall>();
    background::ElasticPool::shared().post([call, count, work = std::move(work)] {
        std::vector<Outcome> outcomes;
        try {
            outcomes = work();
        } catch (const AwsError& failure) {
            outcomes.assign(count, failure);
        } catch (const std::exception& failure) {
            spdlog::error("a delivery sink failed unexpectedly: {}", failure.what());
            outcomes.assign(count, AwsError::internal("Delivery failed"));
        }
        if (outcomes.size() != count) {
            spdlog::error("a delivery sink gave {} outcomes for {} records", outcomes.size(),
                          count);
            outcomes.resize(count, AwsError::internal("Delivery failed"));
        }
        std::lock_guard lock(call->mutex);
        call->outcomes = std::move(outcomes);
        call->done = true;
        call->finished.notify_all();
    });
    return call;
}

// The call's outcomes, waited for until `deadline`; past it each of its `count` records fails
// with "DeliveryTimeout".
std::vector<Outcome> await_call(DeliveryCall& call, std::size_t count,
                                std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(call.mutex);
    if (!call.finished.wait_until(lock, deadline, [&] { return call.done; })) {
        return std::vector<Outcome>(count, AwsError("DeliveryTimeout", "Delivery timed out", 500));
    }
    return std::move(call.outcomes);
}

std::vector<Outcome> call_within(std::function<std::vector<Outcome>()> work, std::size_t count,
                                 std::chrono::nanoseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return await_call(*start_call(std::move(work), count), count, deadline);
}

Outcome unavailable() { return AwsError("SinkUnavailable", "Delivery adapter unavailable", 500); }

// Exponential backoff from 2 s up to 4096 s, plus a spread of up to 999 ms fixed per record so
// that the receipts of many records do not fall due together.
std::int64_t retry_at(std::int64_t now_ms, std::uint32_t attempts, std::string_view id) {
    const auto exponent = std::min<std::uint32_t>(attempts, 12);
    const std::int64_t spread = journal::crc32_of(id) % 1000;
    return now_ms + (std::int64_t{1000} << exponent) + spread;
}

// The codes a receipt keeps as they are; any other failure is recorded as "DeliveryFailed".
std::string failure_code(std::string_view code) {
    for (std::string_view kept :
         {"AccessDenied", "AutomationLoop", "DeliveryTimeout", "SinkUnavailable"}) {
        if (code == kept) return std::string(kept);
    }
    return "DeliveryFailed";
}

}  // namespace

void Observability::add_sink(const std::string& name, std::shared_ptr<Sink> sink) {
    std::lock_guard lock(sinks_mutex_);
    sinks_[name] = std::move(sink);
}

std::shared_ptr<Sink> Observability::sink(const std::string& name) const {
    std::lock_guard lock(sinks_mutex_);
    auto it = sinks_.find(name);
    return it == sinks_.end() ? nullptr : it->second;
}

std::vector<Outcome> Sink::deliver_many(const std::vector<journal::StoredPtr>& records) {
    std::vector<Outcome> outcomes;
    outcomes.reserve(records.size());
    for (const auto& record : records) outcomes.push_back(deliver_one(*record->record()));
    return outcomes;
}

Outcome Sink::deliver_one(const journal::Record& record) {
    try {
        deliver(record);
        return std::nullopt;
    } catch (const AwsError& failure) {
        return failure;
    }
}

// The due receipts of one batching sink, gathered in sequence order until the batch is full;
// then its call to the sink, answered by its deadline.
struct Observability::Batch {
    std::shared_ptr<Sink> sink;
    std::vector<journal::StoredPtr> records;
    std::vector<journal::DeliveryReceipt> receipts;
    std::size_t bytes = 0;
    std::shared_ptr<DeliveryCall> call;
    std::chrono::steady_clock::time_point deadline;
};

// The batches under way, oldest first, and the sequences of their records (once for each batch
// that holds one): a pass that finds batches a pass before it left under way does not attempt
// their records again.
struct Observability::UnderWay {
    std::deque<Batch> flying;
    std::unordered_multiset<std::uint64_t> sequences;
};

std::size_t Observability::deliver_due() const { return deliver_pass(false); }

std::size_t Observability::deliver_pass(bool hand_on) const {
    std::unique_lock permit(delivery_permit_, std::try_to_lock);
    if (!permit.owns_lock()) return 0;

    // Catalog changes queued since the last pass become events first, each in the context of
    // the request that saved its catalog.
    for (auto& queued : take_deferred()) {
        ContextScope scope(std::move(queued.context));
        resource(queued.region, queued.source, queued.detail_type, std::move(queued.resources),
                 std::move(queued.detail));
    }

    const auto now = millis(clock_->now());
    std::map<std::string, Batch, std::less<>> batches;
    auto under_way = std::exchange(under_way_, nullptr);
    if (!under_way) under_way = std::make_shared<UnderWay>();
    // Receipts of sinks called one record at a time (or of no sink) wait until every batch
    // is under way: called in between, each would hold back the batches behind it.
    struct Single {
        journal::StoredPtr record;
        journal::DeliveryReceipt receipt;
        std::shared_ptr<Sink> sink;
    };
    std::vector<Single> singles;
    std::size_t batched = 0;
    // The payloads are read by the sinks, on the threads of their calls.
    for (const auto& record : journal_->reads().due_stored()) {
        if (under_way->sequences.contains(record->sequence())) continue;
        for (auto receipt : record->receipts()) {
            if (!ready(*record, receipt, now)) continue;
            auto destination = sink(receipt.destination);
            if (!destination || !destination->takes_batches()) {
                singles.push_back({record, std::move(receipt), std::move(destination)});
                continue;
            }
            auto& batch = batches[receipt.destination];
            const auto bytes = record->payload_bytes();
            if (!batch.records.empty() &&
                (batch.records.size() >= batch_records || batch.bytes + bytes > batch_bytes)) {
                launch(batch, *under_way, now);
            }
            batch.sink = std::move(destination);
            batch.records.push_back(record);
            batch.receipts.push_back(std::move(receipt));
            batch.bytes += bytes;
            ++batched;
        }
    }
    for (auto& [name, batch] : batches) {
        if (!batch.records.empty()) launch(batch, *under_way, now);
    }
    // Their receipts go to the journal a batch at a time too: one hand-off each would leave
    // the pass waiting on the journal's writer per record.
    Settled one_by_one;
    for (auto& [record, receipt, destination] : singles) {
        Outcome outcome = unavailable();
        if (destination) {
            outcome = call_within(
                [destination = destination, record = record]() -> std::vector<Outcome> {
                    destination->deliver(*record->record());
                    return {Outcome{}};
                },
                1, delivery_limit)[0];
        }
        one_by_one.emplace_back(record->id(),
                                attempted(*record, std::move(receipt), now, outcome));
        if (one_by_one.size() >= batch_records) save_all(std::exchange(one_by_one, {}));
    }
    save_all(std::move(one_by_one));
    // More than the batches under way can hold: the loop's next pass, which follows at once,
    // sends its batches while these finish instead of after a wait for the last of them. A
    // shorter pass lands its own, so that passes keeping up with a light load stay as few.
    if (hand_on && batched >= batches_in_flight * batch_records) {
        under_way_ = std::move(under_way);
        return batched;
    }
    while (!under_way->flying.empty()) land_oldest(*under_way, now);
    return batched;
}

void Observability::land_under_way() const {
    std::lock_guard permit(delivery_permit_);
    const auto under_way = std::exchange(under_way_, nullptr);
    if (!under_way) return;
    const auto now = millis(clock_->now());
    while (!under_way->flying.empty()) land_oldest(*under_way, now);
}

void Observability::launch(Batch& batch, UnderWay& under_way, std::int64_t now) const {
    batch.deadline = std::chrono::steady_clock::now() + delivery_limit;
    batch.call = start_call(
        [sink = batch.sink, records = batch.records] { return sink->deliver_many(records); },
        batch.records.size());
    for (const auto& record : batch.records) under_way.sequences.insert(record->sequence());
    under_way.flying.push_back(std::move(batch));
    batch = Batch{under_way.flying.back().sink, {}, {}, 0, nullptr, {}};
    if (under_way.flying.size() >= batches_in_flight) land_oldest(under_way, now);
}

void Observability::land_oldest(UnderWay& under_way, std::int64_t now) const {
    auto& batch = under_way.flying.front();
    auto outcomes = await_call(*batch.call, batch.records.size(), batch.deadline);
    // The batch's receipts go to the journal together.
    Settled settled;
    settled.reserve(batch.records.size());
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
        settled.emplace_back(batch.records[i]->id(),
                             attempted(*batch.records[i], std::move(batch.receipts[i]), now,
                                       outcomes[i]));
    }
    save_all(std::move(settled));
    for (const auto& record : batch.records) {
        under_way.sequences.erase(under_way.sequences.find(record->sequence()));
    }
    under_way.flying.pop_front();
}

void Observability::save_all(Settled settled) const {
    if (settled.empty()) return;
    try {
        for (const auto& error : journal_->receipts(std::move(settled))) {
            if (error) journal_->log_refusal(receipt_refused, error->code);
        }
    } catch (const AwsError& error) {
        journal_->log_refusal(receipt_refused, error.code);
    }
}

bool Observability::ready(const journal::StoredRecord& record,
                          journal::DeliveryReceipt& receipt, std::int64_t now) const {
    if (!receipt.pending() || receipt.next_attempt_ms > now) return false;
    if (receipt.redriven_at_ms && *receipt.redriven_at_ms == 0) receipt.redriven_at_ms = now;

    const auto base = receipt.redriven_at_ms.value_or(record.created_ms());
    const auto max_age = static_cast<std::int64_t>(config_.delivery_max_age_days) * day_ms;
    if (now - base <= max_age) return true;
    receipt.dead_letter = true;
    receipt.last_error = "DeliveryAgeExceeded";
    save(record.id(), std::move(receipt));
    return false;
}

journal::DeliveryReceipt Observability::attempted(const journal::StoredRecord& record,
                                                  journal::DeliveryReceipt receipt,
                                                  std::int64_t now, const Outcome& outcome) {
    if (receipt.attempts < std::numeric_limits<std::uint32_t>::max()) ++receipt.attempts;
    if (!outcome) {
        receipt.delivered = true;
        receipt.last_error.reset();
    } else {
        receipt.last_error = failure_code(outcome->code);
        if (outcome->code == "AutomationLoop") receipt.dead_letter = true;
        receipt.next_attempt_ms = retry_at(now, receipt.attempts, record.id());
    }
    return receipt;
}

void Observability::save(const std::string& id, journal::DeliveryReceipt receipt) const {
    try {
        journal_->receipt(id, std::move(receipt));
    } catch (const AwsError& error) {
        journal_->log_refusal(receipt_refused, error.code);
    }
}

nlohmann::json Observability::status() const {
    auto report = journal_->status(millis(clock_->now()));
    // Queued catalog notifications are records still to come: they count in the backlog.
    const auto pending = pending_notifications();
    const auto& stored = report["backlog"];
    const std::uint64_t backlog = stored.is_number_unsigned() ? stored.get<std::uint64_t>() : 0;
    report["backlog"] = backlog + pending;
    report["pendingCommitNotifications"] = pending;
    report["rejectedCommitNotifications"] = rejected_notifications();
    std::map<std::string, std::shared_ptr<Sink>, std::less<>> sinks;
    {
        std::lock_guard lock(sinks_mutex_);
        sinks = sinks_;
    }
    auto statuses = nlohmann::json::object();
    for (const auto& [name, sink] : sinks) statuses[name] = sink->status();
    report["sinks"] = std::move(statuses);
    return report;
}

namespace {

// Wakes the delivery loop when the journal says records may have come due. Each wait is on a
// completion of its own, armed before the pass that it follows, so that records coming due
// during the pass end the wait at once. Safe from any thread.
class DueBell {
  public:
    std::shared_ptr<loops::Completion> arm() {
        std::lock_guard lock(mutex_);
        armed_ = std::make_shared<loops::Completion>();
        return armed_;
    }
    void ring() {
        std::shared_ptr<loops::Completion> armed;
        {
            std::lock_guard lock(mutex_);
            armed = std::move(armed_);
        }
        if (armed) armed->finish();
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<loops::Completion> armed_;
};

}  // namespace

void Observability::start(const std::shared_ptr<Observability>& hub, background::Background& runner,
                          loops::PaceHandle pace) {
    auto bell = std::make_shared<DueBell>();
    hub->journal()->on_due([bell] { bell->ring(); });
    runner.submit([watched = std::weak_ptr<const Observability>(hub), pace = std::move(pace),
                   bell = std::move(bell)] {
        loops::PeriodicTimer timer(pace, std::chrono::seconds(1));
        while (timer.tick()) {
            // Records admitted during a pass wait for no tick: under a steady load a second of
            // them would fill the journal. A pass that attempted a full batch is followed by
            // another at once; one that attempted fewer by another once the journal has made
            // more records due (its next flush), at most a fifth of the time going to such
            // passes (a sink failing with a backlog to look through). The loop holds the hub
            // only while a pass or the compaction runs.
            const auto second = pace->now() + std::chrono::seconds(1);
            while (!pace->stopping()) {
                const auto woken = bell->arm();
                const auto started = pace->now();
                std::size_t attempted = 0;
                {
                    auto alive = watched.lock();
                    if (!alive) return;
                    attempted = alive->deliver_pass(true);
                }
                const auto ended = pace->now();
                if (ended >= second) break;
                if (attempted >= batch_records) continue;
                const auto rest = std::min(second, ended + 4 * (ended - started));
                if (rest > ended && !pace->wait_until(rest)) break;
                if (!woken->finished() &&
                    pace->wait_until(second, *woken) != loops::Wake::finished) {
                    break;
                }
            }
            auto alive = watched.lock();
            if (!alive) return;
            loops::run_round(compaction_warnings, [&] {
                const auto now = millis(alive->clock()->now());
                const auto retention =
                    static_cast<std::int64_t>(alive->config().audit_retention_days) * day_ms;
                alive->journal()->compact(now - retention);
            });
        }
        // What the last pass left under way is landed before the loop ends.
        if (const auto alive = watched.lock()) alive->land_under_way();
    });
}

}  // namespace quoravin::services::observability
