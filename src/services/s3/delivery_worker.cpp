// The delivery worker: passes over the buckets whose outbox holds intents, attempts on the
// runner, and the outcomes recorded in the outbox under the bucket gate.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "services/background/background.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/round.hpp"
#include "services/s3/delivery/adapter.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/delivery/notification.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using delivery::Intent;
using models::error::AwsError;
namespace target = delivery::target;

namespace {

// Intents of one bucket taken per pass.
constexpr std::size_t kPerPass = 100;
// How long a pass waits for one of the attempt slots before it leaves the rest to the next.
constexpr std::chrono::milliseconds kSlotPatience{1000};
// Also a mark on stored intents: deliver_bucket compares an intent's error with this text and
// finishes a match as dropped, whatever the link now answers. Changing the text would turn intents
// stored with the old one into ordinary retries.
constexpr const char* kDropped = "PartitionDropped";

// Times before the epoch become 0. Cast as they are, they would wrap to huge values and make every
// waiting intent look due.
std::uint64_t milliseconds(models::date_time::Instant time) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        time.time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

AwsError dropped_error() {
    return AwsError(kDropped, "Region partition dropped replication", 400);
}

// The wait after the n-th failed attempt: 2 s, 4 s … 256 s.
std::uint64_t backoff(std::uint32_t attempts) {
    // The count already includes the failure being recorded, so the first one gives 1000 << 1 =
    // 2000 ms and the eighth 1000 << 8 = 256000 ms. The cap also keeps the shift below the width
    // of the type however often an intent fails.
    return 1000ull << std::min<std::uint32_t>(attempts, 8);
}

// Whether the bucket's configuration still names the destination of a notification or
// EventBridge intent; the other kinds are not judged here.
bool still_configured(const Bucket& bucket, const Intent& intent) {
    const auto* notification = std::get_if<target::Notification>(&intent.target);
    const bool eventbridge = std::holds_alternative<target::EventBridge>(intent.target);
    if (!notification && !eventbridge) return true;
    const auto document = bucket.settings.find("notification");
    if (document == bucket.settings.end()) return false;
    std::shared_ptr<const delivery::Notifications> configuration;
    try {
        configuration = delivery::stored_notifications(document->second);
    } catch (const AwsError&) {
        return true;  // a stored document always read when it was stored; leave it to the attempt
    }
    if (eventbridge) return configuration->eventbridge;
    return std::any_of(configuration->entries.begin(), configuration->entries.end(),
                       [&](const delivery::Notification& entry) {
                           // Only kind and ARN are compared, so an entry whose other details
                           // changed still keeps the intents queued for that destination.
                           return entry.kind == notification->kind && entry.arn == notification->arn;
                       });
}

}  // namespace

void delivery::Deliveries::start_delivery(const std::shared_ptr<S3>& s3,
                                          std::shared_ptr<const loops::Pace> pace,
                                          std::shared_ptr<background::Background> runner) {
    // Stored before the loop starts, because deliver_bucket looks at it to choose between
    // submitting attempts and running them on its own thread.
    s3->state().delivery_runner_ = runner;
    loops::start_delay_loop(*runner, pace, std::chrono::seconds(1), s3, [pace](S3& service) {
        loops::run_round({"S3 delivery will retry", true, std::nullopt}, [&] {
            // Repeats at once while some bucket stopped at kPerPass, without the one-second delay
            // between rounds. A stop is noticed between passes, so a pass under way runs to its
            // end.
            while (service.deliveries().deliver_pending() && !pace->stopping()) {
            }
        });
    });
}

void delivery::Deliveries::await_deliveries() const { state_.backlog_.await_idle(); }

bool delivery::Deliveries::deliver_pending() {
    bool more = false;
    for (const auto& name : state_.backlog_.buckets()) {
        try {
            // The call stands on the left of the || on purpose: with `more` first, one full bucket
            // would short-circuit the calls for all buckets after it.
            more = deliver_bucket(name) || more;
        } catch (const AwsError& error) {
            spdlog::warn("S3 delivery will retry code={}", error.code);
        }
    }
    return more;
}

// Walks one snapshot of the bucket and gives each due intent one of four ends: skipped, finished
// without an attempt, attempted on this thread, or submitted to the runner. Returns true only when
// it stopped at kPerPass with another eligible intent in sight, which asks the caller for a
// further pass at once.
bool delivery::Deliveries::deliver_bucket(const std::string& name) {
    // What attempts of an earlier pass left behind them (their bucket's work had not ended).
    record_held(name);
    // Handed to settle, and reads the bucket afresh rather than the pass's snapshot, since writes
    // may have added intents meanwhile. A bucket that can't be read counts as having none.
    const auto outbox_pending = [&] {
        try {
            return !state_.bucket(name)->intents.empty();
        } catch (const AwsError&) {
            return false;
        }
    };
    BucketPtr read;
    try {
        read = state_.bucket(name);
    } catch (const AwsError&) {
        state_.backlog_.settle(name, outbox_pending);
        return false;
    }
    // One time serves the whole pass, both for the due check and as the start of a failed
    // attempt's wait. A first failure that takes 3 s to come back is therefore already past its 2
    // s wait when it is recorded.
    const std::uint64_t now = milliseconds(state_.clock_->now());
    // The pass counts as the bucket's running work until it has started its attempts, so that
    // their outcomes are recorded together once the last of them ends.
    state_.backlog_.enter(name);
    // Pairs with enter on every way out, exceptions included. It runs after the settle at the end
    // of the method, so settle still sees intents whose outcomes are only held at that point.
    struct Leave {
        Deliveries& deliveries;
        const std::string& name;
        ~Leave() {
            if (deliveries.state_.backlog_.leave(name, false)) deliveries.record_held(name);
        }
    } leave{*this, name};
    std::size_t taken = 0;
    bool more = false;
    for (const auto& [position, stored] : read->intents) {
        const Intent& intent = *stored;
        // A taken intent is one whose attempt is running or whose outcome is not recorded yet;
        // without this check an overlapping pass would send it twice.
        if (now < intent.next_attempt || state_.backlog_.taken(name, intent.id)) continue;
        const auto passage = state_.replication_admission(intent);
        const bool marked = intent.error == kDropped;
        if (passage == partitions::link::Passage::Held && !marked) continue;
        // Tested after the skips, so waiting, taken and held intents use up none of the allowance.
        // Exactly 100 eligible intents leave `more` false; a 101st sets it.
        if (taken == kPerPass) {
            more = true;
            break;
        }
        ++taken;
        // Nothing is sent for a drop, so it is taken without waiting for an attempt slot. The flag
        // `!marked` becomes report_drop: an intent that already carried the mark is not reported
        // to the link again.
        if (marked || passage == partitions::link::Passage::Dropped) {
            state_.backlog_.take(name, intent.id);
            hold(name, {position, stored, dropped_error(), true, !marked, now});
            continue;
        }
        if (!still_configured(*read, intent)) {
            spdlog::info("S3 delivery of {} in {} removed: its destination is no longer configured",
                         intent.id, name);
            state_.backlog_.take(name, intent.id);
            // Neither failure nor drop is set, so apply_outcomes erases the intent just as it does
            // a delivered one.
            hold(name, {position, stored, std::nullopt, false, false, now});
            continue;
        }
        // Until start_delivery has stored a runner, attempts run here on the caller's thread, and
        // their outcomes are recorded together when `leave` is destroyed.
        if (!state_.delivery_runner_) {
            state_.backlog_.take(name, intent.id);
            hold(name, attempted(name, position, stored, now));
            continue;
        }
        // No slot came free in time. `more` stays false, so this bucket does not ask for another
        // pass at once while the slots are full; its remaining intents stay in the outbox.
        if (!state_.backlog_.begin(name, intent.id, kSlotPatience)) break;
        // The work may run after this pass has returned, so it owns copies of the name and the
        // intent pointer and a share of the state.
        state_.delivery_runner_->submit(
            [self = state_.shared_from_this(), name, position = position, stored = stored, now] {
                // The outcome is held before leave is called, so whoever is told that it was the
                // last finds this outcome in the list. leave comes first in the condition below
                // because it must run for every attempt, even when 64 outcomes are already
                // waiting.
                const std::size_t held = self->deliveries().hold(
                    name, self->deliveries().attempted(name, position, stored, now));
                // A bucket's outcomes wait for its last running attempt, at most 64 of them.
                if (self->backlog_.leave(name, true) || held >= 64)
                    self->deliveries().record_held(name);
            });
    }
    if (!more) state_.backlog_.settle(name, outbox_pending);
    return more;
}

// Turns an attempt's exceptions into a Held outcome instead of letting them reach the runner. An
// AwsError keeps its code, which is later stored as the intent's error; other standard exceptions
// become an internal error.
delivery::Deliveries::Held delivery::Deliveries::attempted(const std::string& bucket,
                                                           std::uint64_t position,
                                                           const models::s3::IntentPtr& intent,
                                                           std::uint64_t now) {
    std::optional<AwsError> failure;
    try {
        deliver(bucket, *intent);
    } catch (const AwsError& error) {
        failure = error;
    } catch (const std::exception& error) {
        spdlog::error("S3 delivery attempt of {} failed: {}", intent->id, error.what());
        failure = AwsError::internal("S3 delivery failed");
    }
    if (failure) {
        // The stored count is raised only when the outcome is recorded, hence the + 1 here.
        spdlog::warn("S3 delivery failed code={} intent={} attempts={}", failure->code, intent->id,
                     intent->attempts + 1);
    }
    return {position, intent, std::move(failure), false, false, now};
}

// The size is read under the same lock as the insertion. It counts the outcomes waiting since the
// last take_held, which the runner's work compares with its limit of 64.
std::size_t delivery::Deliveries::hold(const std::string& bucket, Held outcome) {
    std::lock_guard lock(held_mutex_);
    auto& held = held_[bucket];
    held.push_back(std::move(outcome));
    return held.size();
}

void delivery::Deliveries::deliver(std::string_view bucket, const Intent& intent) {
    const models::region::Region region(intent.region);
    if (const auto* notification = std::get_if<target::Notification>(&intent.target)) {
        // The adapter checks the destination again before it sends.
        delivery_adapter()->notify(region, bucket, notification->kind, notification->arn,
                                   intent.event);
    } else if (std::holds_alternative<target::EventBridge>(intent.target)) {
        delivery_adapter()->eventbridge(region, intent.event);
    } else if (const auto* replication = std::get_if<target::Replication>(&intent.target)) {
        replicate(bucket, replication->bucket, replication->role, intent,
                  replication->source_access_point, replication->target_access_point);
    } else {
        const auto& log = std::get<target::Log>(intent.target);
        authorize_log_target(log.bucket, log.prefix, bucket);
        // The key is built from the intent's id, so a repeated attempt writes the same key again
        // instead of adding another log object: prefix "logs/" and id "n-1" give "logs/n-1" each
        // time.
        state_.objects().put_object(
            log.bucket, log.prefix + intent.id, log.line,
            Headers{{"x-quoravin-delivery-origin", "access-log"}, {"content-type", "text/plain"}},
            {});
    }
}

// Records a single outcome without going through the held list. It carries no position, so
// apply_outcomes searches the whole outbox for the intent's id.
void delivery::Deliveries::finish_delivery(std::string_view bucket, const Intent& intent,
                                           const std::optional<AwsError>& failure, bool dropped,
                                           std::uint64_t now) {
    Outcome outcome{std::nullopt, intent, failure, dropped, now};
    outcomes_.submit(bucket, outcome,
                     [this](std::string_view name, const std::vector<Outcome*>& batch) {
                         record_outcomes(name, batch);
                     });
}

// Changes only the working copy and commits nothing. Returns false when none of the batch's
// intents is left, which lets record_outcomes skip the commit.
bool delivery::Deliveries::apply_outcomes(Bucket& working, const std::vector<Outcome*>& batch) {
    // Where each outcome's intent stands now: at the position the pass found it (positions do
    // not move while an intent waits), else looked for by id. None when it was removed meanwhile,
    // and then nothing brings it back.
    const auto locate = [&](const Outcome& outcome) -> std::optional<std::uint64_t> {
        if (outcome.position) {
            const auto* found = working.intents.find(*outcome.position);
            if (found && (*found)->id == outcome.intent.id) return outcome.position;
            return std::nullopt;
        }
        for (const auto& [position, intent] : working.intents) {
            if (intent->id == outcome.intent.id) return position;
        }
        return std::nullopt;
    };
    bool changed = false;
    for (const Outcome* outcome : batch) {
        const auto found = locate(*outcome);
        if (!found) continue;
        const std::uint64_t position = *found;
        std::string status;
        if (outcome->failure && !outcome->dropped) {
            // The stored intent is shared with snapshots, so a copy is changed and sealed in its
            // place. With 0 attempts and a pass time of 10000, the copy gets attempts 1 and
            // next_attempt 12000.
            Intent kept = **working.intents.find(position);
            if (kept.attempts < std::numeric_limits<std::uint32_t>::max()) ++kept.attempts;
            kept.next_attempt = outcome->now + backoff(kept.attempts);
            kept.error = outcome->failure->code;
            guarded_step("S3 delivery outcome", [&] {
                working.intents.insert_or_assign(position, models::s3::seal(std::move(kept)));
            });
            status = "FAILED";
        } else {
            working.intents.erase(position);
            status = outcome->dropped ? "FAILED" : "COMPLETED";
            if (!outcome->dropped &&
                std::holds_alternative<target::Replication>(outcome->intent.target)) {
                // The finished intent is already erased, so a match is another replication of the
                // same key still waiting, and the object stays PENDING until the last of them is
                // delivered.
                for (const auto& [other, intent] : working.intents) {
                    if (intent->key == outcome->intent.key &&
                        std::holds_alternative<target::Replication>(intent->target)) {
                        status = "PENDING";
                        break;
                    }
                }
            }
        }
        delivery::replication_status(working, outcome->intent, status);
        changed = true;
    }
    return changed;
}

// The gate is held from the read to the commit, so no other holder can change the bucket in
// between and have its change overwritten by this copy.
void delivery::Deliveries::record_outcomes(std::string_view name,
                                           const std::vector<Outcome*>& batch) {
    const auto held = state_.gate(name);
    std::lock_guard lock(*held);
    const BucketPtr read = state_.bucket(name);
    Bucket working = *read;
    if (!apply_outcomes(working, batch)) return;
    state_.commit(read.get(), &working);
    // Follows the commit, since the bodies it removes are named by the old bucket value until
    // then.
    state_.purge_removed(*read, working);
}

// `batch` points into `outcomes`, so it is filled only once that vector has its final size. A
// member-by-member copy of this object would have a batch pointing into the original.
delivery::Deliveries::HeldOutcomes::HeldOutcomes(std::vector<Held> taken) : held(std::move(taken)) {
    outcomes.reserve(held.size());
    for (const auto& each : held) {
        outcomes.push_back({each.position, *each.intent, each.failure, each.dropped, each.now});
    }
    for (auto& outcome : outcomes) batch.push_back(&outcome);
}

// Moves the whole list out and erases its entry under the lock, so each outcome goes to exactly
// one recorder even when two threads ask at once.
delivery::Deliveries::HeldOutcomes delivery::Deliveries::take_held(const std::string& bucket) {
    std::vector<Held> taken;
    std::lock_guard lock(held_mutex_);
    const auto found = held_.find(bucket);
    if (found != held_.end()) {
        taken = std::move(found->second);
        held_.erase(found);
    }
    return HeldOutcomes(std::move(taken));
}

// Releases the intents whether or not they were recorded. After a failed commit they still stand
// in the outbox, and a later pass attempts them again; for the same reason a drop is reported only
// once it is recorded.
void delivery::Deliveries::settle_held(const std::string& bucket, const HeldOutcomes& outcomes,
                                       bool recorded) {
    std::vector<std::string> ids;
    for (const auto& each : outcomes.held) {
        ids.push_back(each.intent->id);
        if (recorded && each.report_drop) state_.note_replication_drop(*each.intent);
    }
    state_.backlog_.release(bucket, ids);
}

// Logs failures instead of passing them on, because it also runs from the destructor of
// deliver_bucket's guard, where an escaping exception would end the process.
void delivery::Deliveries::record_held(const std::string& bucket) {
    const HeldOutcomes outcomes = take_held(bucket);
    if (outcomes.held.empty()) return;
    bool recorded = false;
    try {
        record_outcomes(bucket, outcomes.batch);
        recorded = true;
    } catch (const AwsError& error) {
        spdlog::warn("S3 delivery will retry code={}", error.code);
    } catch (const std::exception& error) {
        spdlog::error("S3 delivery outcomes of {} were not recorded: {}", bucket, error.what());
    }
    settle_held(bucket, outcomes, recorded);
}

}  // namespace quoravin::services::s3
