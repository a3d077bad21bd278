// Recurrence: the timers of scheduled rules. One scheduler holds every timer in one queue
// ordered by its next firing (rule, schedule, the rule's generation when the timer started, and
// the context of the call that started it) and hands each due firing to the background runner:
// the rule is looked up again, and a rule put, enabled, disabled or deleted since (another
// generation) drops the timer without firing; otherwise one scheduled event is delivered to the
// rule's present targets and the timer is due again one schedule step after that delivery
// ended. No thread waits per rule. Owned by the EventBridge service (shared with its tasks);
// safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "models/events/records.hpp"
#include "models/observability/request_context.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/events/schedule.hpp"
#include "services/ids/id_source.hpp"
#include "services/loops/pace.hpp"

namespace quoravin::services::events {
namespace book {
class RuleBook;
}
namespace delivery {
class Delivery;
}
}  // namespace quoravin::services::events

namespace quoravin::services::events::recurrence {

using models::events::Rule;

// The schedule of a stored rule: none without an expression, or with one that does not read.
std::optional<schedule::Schedule> schedule_of(const Rule& rule);

// The longest the scheduler waits before it looks at its queue again, so that a timer started
// meanwhile fires at most this late.
inline constexpr std::chrono::seconds scheduler_slice{1};

class Recurrence : public std::enable_shared_from_this<Recurrence> {
  public:
    struct Parts {
        std::string account;
        std::shared_ptr<book::RuleBook> book;
        std::shared_ptr<delivery::Delivery> delivery;
        std::shared_ptr<const clock::Clock> clock;
        std::shared_ptr<const ids::IdSource> ids;
        // Firings run there; none: on the scheduler's thread.
        std::shared_ptr<background::Background> background;
        loops::PaceHandle pace;
    };
    explicit Recurrence(Parts parts);
    Recurrence(const Recurrence&) = delete;
    Recurrence& operator=(const Recurrence&) = delete;

    // Starts a timer for an enabled rule with a schedule (nothing otherwise), due at the
    // schedule's first instant after now, carrying the caller's context. A schedule that never
    // fires again logs "schedule of rule {arn} never fires again" and starts nothing.
    void start(const Rule& rule, const std::optional<schedule::Schedule>& schedule,
               std::uint64_t generation);

    // The scheduler: once the rule book is loaded, puts every stored rule again (a new
    // generation each, so that no timer started meanwhile fires twice) and starts the timers of
    // the enabled scheduled ones; then hands due firings on until the pace stops or the
    // recurrence is gone. Owns the calling thread meanwhile.
    static void run(std::weak_ptr<Recurrence> recurrence);

    // The event a firing sends: "source" "aws.events", "detail-type" "Scheduled Event", the
    // rule's ARN as its one resource, an empty detail, the time of building.
    nlohmann::json scheduled_event(const Rule& rule) const;

    // Timers waiting (stale ones included until they come due).
    std::size_t timers();

  private:
    // Puts the stored rules again and starts their timers; false when the book refused.
    bool restart();

    struct Timer {
        std::int64_t due_ms = 0;
        std::uint64_t order = 0;  // ties fire in the order started
        Rule rule;
        schedule::Schedule schedule;
        std::uint64_t generation = 0;
        models::observability::RequestContext context;
    };
    struct Later {
        bool operator()(const Timer& a, const Timer& b) const {
            return a.due_ms != b.due_ms ? a.due_ms > b.due_ms : a.order > b.order;
        }
    };

    // Puts the timer back, due at its schedule's next instant after now.
    void schedule_next(Timer timer);
    // Takes the timers due by now; the pace deadline to wait for next.
    std::vector<Timer> take_due(std::chrono::nanoseconds& wake);
    // One firing, on a background thread.
    void fire(Timer timer);

    const Parts parts_;
    std::mutex mutex_;
    std::priority_queue<Timer, std::vector<Timer>, Later> queue_;
    std::uint64_t started_ = 0;
};

}  // namespace quoravin::services::events::recurrence
