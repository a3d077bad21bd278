// RegionState: a service's in-memory state, one `State` per region, behind one lock, and the
// point from which the notices its changes raise leave. Owned by the one service whose state it
// holds; safe to share between threads.
//
// The caller's side of the contract:
//  - `read(region, view)` runs `view(const State&)` under the shared lock (an empty State for a
//    region never changed, which stays without state) and returns what the view returns.
//  - `update(region, change)` runs `change(Change&)` under the exclusive lock on the region's live
//    state (made empty for its first change) and returns what the change returns. The change
//    edits `state()`, raises notices with `notify` and may leave undo steps with `on_undo`.
//  - A change that throws takes effect not at all: with `Rollback::copy` the region's state is put
//    back from a copy taken before the change; with `Rollback::journal` (no copy) its undo steps
//    run, newest first, and must put back whatever it changed. Either way the index hook's work
//    is undone with the rest, a region made for the change is dropped again, its notices are
//    discarded and the exception goes on.
//  - The index hook (optional, given at construction) runs under the exclusive lock once a change
//    has returned, through the same Change; a hook that throws fails the change like the change
//    itself.
//  - Notices are delivered to the sink after the state lock is released, one change's batch at a
//    time and in the order the changes took the lock; `update` returns once its batch has been
//    delivered (by its own thread, or by another one that was delivering already). The sink may
//    read the state; a change it makes is delivered after the batch in hand.
//  - A view, a change or the index hook that calls `read` or `update` of the same RegionState
//    throws std::logic_error instead of deadlocking.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/region.hpp"
#include "services/locks/writer_preferring_mutex.hpp"

namespace quoravin::services::engine {

using models::region::Region;

enum class Rollback {
    copy,     // the region's state is copied before each change and put back when it throws
    journal,  // the change leaves undo steps (`on_undo`); nothing is copied
};

// The notice type of a state whose changes announce nothing.
struct NoNotice {};

namespace region_state_detail {

// The RegionStates whose lock the calling thread holds, and those it is delivering for.
inline thread_local std::vector<const void*> inside;
inline thread_local std::vector<const void*> delivering;

inline bool holds(const std::vector<const void*>& list, const void* owner) {
    return std::find(list.begin(), list.end(), owner) != list.end();
}

// Marks the calling thread as inside `owner` for the length of a call.
class Inside {
  public:
    explicit Inside(const void* owner) {
        if (holds(inside, owner)) {
            throw std::logic_error("a region state was called from inside one of its own calls");
        }
        inside.push_back(owner);
    }
    ~Inside() { inside.pop_back(); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

}  // namespace region_state_detail

template <class State, class Notice>
class RegionState {
  public:
    // Receives one change's notices, in the order they were raised.
    using Sink = std::function<void(const Region&, std::vector<Notice>&)>;

    // What a change works through. Made by `update` for one change; not shared between threads.
    class Change {
      public:
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

        State& state() { return state_; }
        const Region& region() const { return region_; }
        // Queues a notice, delivered after the lock is released when the change takes effect (and
        // dropped when no sink was installed as the change began).
        void notify(Notice notice) { notices_.push_back(std::move(notice)); }
        // Whether a sink is installed: a change may skip building notices nobody receives.
        bool heard() const { return heard_; }
        // An undo step, run (newest first) when the change fails. Steps must not throw; one that
        // does ends the process rather than leave a half-restored state.
        void on_undo(std::function<void()> undo) { undo_.push_back(std::move(undo)); }

      private:
        friend class RegionState;
        Change(const Region& region, State& state, bool heard)
            : region_(region), state_(state), heard_(heard) {}
        void undo() noexcept {
            for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
            undo_.clear();
        }

        const Region& region_;
        State& state_;
        bool heard_;
        std::vector<Notice> notices_;
        std::vector<std::function<void()>> undo_;
    };

    // Brings the region's indexes in step with a change that returned; under `Rollback::journal`
    // it leaves the undo steps of what it changed, as the change does.
    using IndexHook = std::function<void(Change&)>;

    explicit RegionState(Rollback rollback = Rollback::copy, IndexHook index = nullptr)
        : rollback_(rollback), index_(std::move(index)) {}
    RegionState(const RegionState&) = delete;
    RegionState& operator=(const RegionState&) = delete;

    template <class View>
    auto read(const Region& region, View&& view) const
        -> std::invoke_result_t<View&, const State&> {
        region_state_detail::Inside inside(this);
        std::shared_lock lock(mutex_);
        const auto found = regions_.find(region.name());
        return view(found == regions_.end() ? empty() : static_cast<const State&>(*found->second));
    }

    // Runs `view(const Region&, const State&)` for every region that has state, in no set order,
    // under one hold of the shared lock.
    template <class View>
    void read_all(View&& view) const {
        region_state_detail::Inside inside(this);
        std::shared_lock lock(mutex_);
        for (const auto& [name, state] : regions_) view(Region(name), std::as_const(*state));
    }

    template <class Edit>
    auto update(const Region& region, Edit&& change) -> std::invoke_result_t<Edit&, Change&> {
        using Result = std::invoke_result_t<Edit&, Change&>;
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
        bool queued = false;
        {
            region_state_detail::Inside inside(this);
            std::unique_lock lock(mutex_);
            auto [slot, made] = regions_.try_emplace(region.name());
            if (made) {
                try {
                    slot->second = std::make_unique<State>();
                } catch (...) {
                    regions_.erase(slot);
                    throw;
                }
            }
            State& state = *slot->second;
            std::optional<State> before;
            if constexpr (std::is_copy_constructible_v<State>) {
                if (rollback_ == Rollback::copy && !made) before.emplace(state);
            }
            Change edit(region, state, heard_.load(std::memory_order_acquire));
            try {
                if constexpr (std::is_void_v<Result>) {
                    change(edit);
                    result.emplace(true);
                } else {
                    result.emplace(change(edit));
                }
                if (index_) index_(edit);
            } catch (...) {
                if (made) {
                    regions_.erase(slot);
                } else if (before) {
                    state = std::move(*before);
                } else {
                    edit.undo();
                }
                throw;
            }
            if (!edit.notices_.empty() && edit.heard_) {
                std::lock_guard queue(queue_mutex_);
                queue_.push_back({region, std::move(edit.notices_)});
                queued = true;
            }
        }
        if (queued) deliver();
        if constexpr (!std::is_void_v<Result>) return std::move(*result);
    }

    // Installs the sink that later changes' notices go to; an empty one drops them. Not to be
    // called from the sink.
    void deliver_to(Sink sink) {
        std::lock_guard lock(delivery_mutex_);
        sink_ = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
        heard_.store(sink_ != nullptr, std::memory_order_release);
    }

  private:
    struct Batch {
        Region region;
        std::vector<Notice> notices;
    };

    static const State& empty() {
        static const State state;
        return state;
    }

    // Delivers every queued batch, oldest first; a thread that is delivering already (a sink's
    // own change) leaves the new batch to the loop in hand. The queue and the batches in hand
    // trade buffers, so that a steady flow of changes allocates no queue.
    void deliver() {
        if (region_state_detail::holds(region_state_detail::delivering, this)) return;
        std::lock_guard lock(delivery_mutex_);
        region_state_detail::delivering.push_back(this);
        struct Done {
            std::vector<Batch>& in_hand;
            ~Done() {
                in_hand.clear();
                region_state_detail::delivering.pop_back();
            }
        } done{in_hand_};
        for (;;) {
            {
                std::lock_guard queue(queue_mutex_);
                if (queue_.empty()) return;
                in_hand_.clear();
                std::swap(queue_, in_hand_);
            }
            for (auto& batch : in_hand_) {
                if (sink_) (*sink_)(batch.region, batch.notices);
            }
        }
    }

    const Rollback rollback_;
    const IndexHook index_;
    mutable locks::WriterPreferringMutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<State>> regions_;

    std::mutex queue_mutex_;  // a leaf
    std::vector<Batch> queue_;
    std::mutex delivery_mutex_;
    std::vector<Batch> in_hand_;  // under delivery_mutex_
    std::shared_ptr<const Sink> sink_;
    std::atomic<bool> heard_{false};
};

}  // namespace quoravin::services::engine
