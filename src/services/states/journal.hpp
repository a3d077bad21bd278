// Journal: the append-only history of one execution. The service creates it when the execution
// is registered and records the execution's own events; the engine records those of states,
// tasks and nested walks. Every event goes through `record`, which numbers and stamps it under
// the journal's one mutex, so ids run 1, 2, 3 ... in the order recorders took the lock. Shared
// (std::shared_ptr) by the execution's entry, its walk and its history readers, from any thread;
// the mutex is a leaf: nothing else is locked or awaited while it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/states/history_event.hpp"
#include "services/clock/clock.hpp"

namespace quoravin::services::states::journal {

using models::states::HistoryEvent;

// AWS's bound on one execution's history; the engine fails a walk that reaches it.
inline constexpr std::size_t max_events = 25'000;
// The most bytes of event data (the "input" and "output" texts of events) one history keeps;
// an event whose data would pass it is kept without that data, its "inputDetails" or
// "outputDetails" {"truncated": true}.
inline constexpr std::size_t max_data_bytes = 1 << 20;
// What one event is counted as holding besides the texts of its type and details: the event, its
// details' object and its place in the history.
inline constexpr std::size_t event_overhead_bytes = 256;

class Journal {
  public:
    explicit Journal(clock::ClockHandle clock);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Appends an event of `type` with `details`, stamped with the clock's now read under the
    // lock; returns its id. Data that would pass max_data_bytes is left out (with_data's
    // members marked truncated). Never fails for any input.
    std::uint64_t record(std::string_view type, nlohmann::json details);

    // A copy of every event, in id order.
    std::vector<HistoryEvent> events() const;
    // A copy of one page only: the events in id order (newest first when `reverse`), skipping
    // `offset` of them and taking at most `count`. Past the end the page is short or empty.
    std::vector<HistoryEvent> events(std::size_t offset, std::size_t count, bool reverse) const;
    // The number of events held.
    std::size_t size() const;
    // What the events hold, counted as they were recorded: each event's type, the keys and
    // texts of its details' members (other values as their compact JSON) and
    // event_overhead_bytes. An estimate of the memory, never less than the texts themselves.
    std::size_t bytes() const;

  private:
    clock::ClockHandle clock_;
    mutable std::mutex mutex_;
    std::vector<HistoryEvent> events_;
    std::size_t data_bytes_ = 0;
    std::size_t bytes_ = 0;
};

// `details` (an empty object when it is not one) with `key` set to the compact JSON text of
// `data` and `key` + "Details" set to {"truncated": false}. "input" adds "input" and
// "inputDetails".
nlohmann::json with_data(nlohmann::json details, std::string_view key, const nlohmann::json& data);

}  // namespace quoravin::services::states::journal
