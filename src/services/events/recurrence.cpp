/*
 * Fires scheduled rules from a single loop. A rule enters through start, which restart also uses
 * for the stored rules; schedule_next computes the due time and queues the timer; take_due removes
 * what has come due, and run passes each timer to fire, which delivers and calls schedule_next
 * again. The queue and its counter are the state that changes, and the mutex guards both. A timer
 * being fired is out of the queue and belongs to that firing alone.
 */
#include "services/events/recurrence.hpp"

#include <spdlog/spdlog.h>

#include "services/background/background.hpp"
#include "services/context/context.hpp"
#include "services/events/book.hpp"
#include "services/events/delivery.hpp"
#include "services/events/publication.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::events::recurrence {

namespace {

using nlohmann::json;

std::optional<std::int64_t> next_firing(const schedule::Schedule& schedule, std::int64_t now) {
    const auto next = schedule.next_after(schedule::Instant(std::chrono::milliseconds(now)));
    if (!next) return std::nullopt;
    return next->time_since_epoch().count();
}

}  // namespace

// An expression that does not parse counts as no schedule, so one bad stored rule cannot keep
// restart from starting the others.
std::optional<schedule::Schedule> schedule_of(const Rule& rule) {
    if (!rule.schedule_expression) return std::nullopt;
    try {
        return schedule::Schedule::parse(*rule.schedule_expression);
    } catch (const schedule::ScheduleError&) {
        return std::nullopt;
    }
}

Recurrence::Recurrence(Parts parts) : parts_(std::move(parts)) {}

void Recurrence::start(const Rule& rule, const std::optional<schedule::Schedule>& schedule,
                       std::uint64_t generation) {
    if (!schedule || rule.state != models::events::RuleState::Enabled) return;
    Timer timer;
    timer.rule = rule;
    timer.schedule = *schedule;
    timer.generation = generation;
    // Kept because firings happen long after this call has returned, yet run under its context.
    timer.context = context::context();
    schedule_next(std::move(timer));
}

// Counts from the present, not from the previous due time, so missed firings are not made up: a
// five-minute rate due at 10:05 but rescheduled at 10:07 is next due at 10:12.
void Recurrence::schedule_next(Timer timer) {
    const auto next = next_firing(timer.schedule, clock::millis(parts_.clock->now()));
    if (!next) {
        spdlog::warn("schedule of rule {} never fires again", timer.rule.arn);
        return;
    }
    timer.due_ms = *next;
    std::lock_guard lock(mutex_);
    // A fresh number at each queueing, so a timer put back goes behind those already waiting for
    // the same millisecond.
    timer.order = ++started_;
    queue_.push(std::move(timer));
}

std::size_t Recurrence::timers() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::vector<Recurrence::Timer> Recurrence::take_due(std::chrono::nanoseconds& wake) {
    const auto pace_now = parts_.pace->now();
    const auto now = clock::millis(parts_.clock->now());
    std::vector<Timer> due;
    std::lock_guard lock(mutex_);
    while (!queue_.empty() && queue_.top().due_ms <= now) {
        // top() gives const access only, so the timer is copied before it is popped.
        due.push_back(queue_.top());
        queue_.pop();
    }
    // The wait ends at the next due time or after one slice, whichever is sooner: a timer due in
    // 300 ms gives 300 ms, one due in five minutes gives one second.
    wake = pace_now + std::chrono::nanoseconds(scheduler_slice);
    if (!queue_.empty()) {
        wake = std::min(wake, pace_now + std::chrono::milliseconds(queue_.top().due_ms - now));
    }
    return due;
}

bool Recurrence::restart() {
    if (!parts_.book->loaded()) return false;
    try {
        for (const auto& slot : parts_.book->renew_rules()) {
            start(slot.rule, schedule_of(slot.rule), slot.generation);
        }
    } catch (const AwsError& error) {
        spdlog::warn("EventBridge schedules did not restart code={}", error.code);
        return false;
    }
    return true;
}

// Holds a strong reference only while working and drops it before each wait, so a sleeping
// scheduler does not keep the recurrence alive. The pace is copied out first because self may be
// the last owner.
void Recurrence::run(std::weak_ptr<Recurrence> recurrence) {
    for (;;) {
        auto self = recurrence.lock();
        if (!self || self->restart()) break;
        const auto pace = self->parts_.pace;
        self.reset();
        if (!pace->wait_for(scheduler_slice)) return;
    }
    for (;;) {
        auto self = recurrence.lock();
        if (!self) return;
        std::chrono::nanoseconds wake{};
        for (auto& timer : self->take_due(wake)) {
            if (!self->parts_.background) {
                self->fire(std::move(timer));
                continue;
            }
            // The task's own reference to self keeps the recurrence alive until this firing has
            // ended.
            self->parts_.background->submit(
                [self, timer = std::move(timer)]() mutable { self->fire(std::move(timer)); });
        }
        const auto pace = self->parts_.pace;
        self.reset();
        if (!pace->wait_until(wake)) return;
    }
}

json Recurrence::scheduled_event(const Rule& rule) const {
    return {{"account", parts_.account},
            {"detail", json::object()},
            {"detail-type", "Scheduled Event"},
            {"id", parts_.ids->uuid()},
            {"region", rule.region.name()},
            {"resources", json::array({rule.arn})},
            {"source", "aws.events"},
            {"time", service::event_time(clock::millis(parts_.clock->now()))},
            {"version", "0"}};
}

void Recurrence::fire(Timer timer) {
    context::ContextScope scope(timer.context);
    std::optional<Rule> current;
    try {
        current = parts_.book->current(timer.rule.region, timer.rule.bus, timer.rule.name,
                                       timer.generation);
    } catch (const AwsError& error) {
        // The book could not be read (still loading): the timer stays and tries at its next
        // firing.
        spdlog::warn("EventBridge schedule check failed code={}", error.code);
        schedule_next(std::move(timer));
        return;
    }
    // Put again, enabled, disabled or deleted since the timer started: a newer timer, if any,
    // fires instead.
    if (!current) return;
    // The timer goes back only after deliver returns, so one timer never has two firings running
    // at once.
    parts_.delivery->deliver(*current, scheduled_event(*current));
    timer.rule = std::move(*current);
    schedule_next(std::move(timer));
}

}  // namespace quoravin::services::events::recurrence
