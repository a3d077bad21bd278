// The journal's readers: copies and walks of the retained records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "services/engine/load_gate.hpp"
#include "services/observability/journal/record.hpp"
#include "services/observability/journal/stored.hpp"

namespace quoravin::services::observability::journal {

class Journal;
struct State;

// Every reader sees the records appended or posted before it started, once the records have
// loaded (see Journal::open_unloaded). Walks hold the journal's lock only while a few records
// are taken at a time, so appends go on between them.
class JournalReads {
  public:
    // Every retained record, ascending sequence, payloads parsed; later changes do not affect
    // the copy. For tools and tests: readers on a request path walk instead.
    std::vector<RecordPtr> records() const;
    // The records with a receipt still due whose frames are on stable storage, ascending.
    std::vector<RecordPtr> due() const;
    // The same as the journal keeps them, payloads not read.
    std::vector<StoredPtr> due_stored() const;
    // Visits retained records from sequence `at_most` down, newest first, until `visit` returns
    // false. With each record comes the latest event time held by it or any older record (an
    // upper bound; INT64_MIN when none has one), so a reader can stop once nothing older can
    // rank.
    using Visitor = std::function<bool(const StoredRecord&, std::int64_t latest_event_time_ms)>;
    void newest_first(std::uint64_t at_most, const Visitor& visit) const;
    // Visits every retained record, oldest first, the same way.
    void oldest_first(const std::function<void(const StoredRecord&)>& visit) const;
    // The highest retained sequence, 0 when empty.
    std::uint64_t newest_sequence() const;
    bool holds(std::uint64_t sequence) const;

  private:
    friend class Journal;
    // What the readers read and wait for, all the journal's: its load, its lock and state, and
    // the calls still on their way into the state (queued for the writer; posted by callers).
    struct Sources {
        const engine::LoadGate* loading = nullptr;
        std::mutex* state_mutex = nullptr;
        const std::unique_ptr<State>* state = nullptr;
        std::function<void()> await_queued;
        std::function<void()> take_direct;
    };
    explicit JournalReads(Sources sources) : sources_(std::move(sources)) {}
    // Before a walk: the load done and every queued call in the state.
    void settle() const;

    Sources sources_;
};

}  // namespace quoravin::services::observability::journal
