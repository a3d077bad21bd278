// Ledger: the one place EC2 keeps its resources, per region and in memory only, with each
// instance's bounded job history, and the point from which EC2's change events leave. The
// regions are held by the engine's region state (services/engine/region_state.hpp). A change
// runs on the region's live state through an Editor (its undo journal) and takes effect whole or
// not at all: one that throws leaves records and indexes as they were and publishes nothing.
// Views run under a shared lock, changes under the exclusive one; events go out after the state
// lock is released, one change's batch at a time. Shared by every EC2 part (std::shared_ptr);
// safe from any thread. Changes and views must not call the ledger themselves (that throws
// std::logic_error).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/ec2/events.hpp"
#include "models/region.hpp"
#include "services/ec2/ledger/editor.hpp"
#include "services/ec2/ledger/state.hpp"
#include "services/engine/load_gate.hpp"
#include "services/engine/region_state.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::ec2::ledger {

using models::ec2::events::InstanceEvent;
using models::ec2::events::InstanceHistory;

class Ledger {
  public:
    Ledger() = default;
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Runs `change(Editor&)` on the region's state and returns what it returns. When it throws,
    // the state is put back and the exception goes on; otherwise, with `publish` set and an
    // observer installed, one "Network Configuration Changed" event goes out for each changed
    // network resource or key pair and one "EC2 Instance State-change Notification" for each
    // instance that is new or in a new state, in the order of Changes.
    template <class Change>
    auto update_mode(const Region& region, Change&& change, bool publish)
        -> std::invoke_result_t<Change&, Editor&>;
    template <class Change>
    auto update(const Region& region, Change&& change) -> std::invoke_result_t<Change&, Editor&> {
        return update_mode(region, std::forward<Change>(change), true);
    }
    // Runs `view(const Ec2State&)` on the region's state (an empty one for a region never
    // changed, which stays without state) and returns what it returns.
    template <class View>
    auto read(const Region& region, View&& view) const
        -> std::invoke_result_t<View&, const Ec2State&>;

    // The gate of the adoption of the host's machines after a start: closed before it begins and
    // opened by its `load`, it holds every view and change of other threads until the adoption
    // ends (at most its bound, then "ServiceUnavailable"), so that no call takes an instance
    // still to be adopted for one that does not exist, or places a launch on its address.
    engine::LoadGate& recovery() const { return recovery_; }

    // Installs the hub that events go to, releasing any earlier one.
    void observe(std::shared_ptr<const observability::Observability> observer);

    // Appends to the instance's history (200 events at most, Accepted ones kept longest). The
    // instance need not exist; histories are never removed.
    void record_event(const Region& region, const std::string& instance_id, InstanceEvent event);
    // A copy of the instance's history; an empty one with nothing dropped when it has none.
    InstanceHistory history(const Region& region, const std::string& instance_id) const;
    // Publishes "Instance Operation Completed" with the operation and "success" or "failure";
    // nothing without an observer.
    void operation_outcome(const Region& region, const std::string& instance_id,
                           const std::string& operation, bool succeeded) const;

  private:
    // Marks the calling thread as inside the ledger for the length of a call; a nested call
    // throws instead of deadlocking.
    class Inside {
      public:
        Inside();
        ~Inside();
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
    };

    using Regions = services::engine::RegionState<Ec2State, Changes>;

    void publish(const Region& region, const Changes& changes) const;

    // The Editor is the undo journal: a change that throws is rolled back by it.
    Regions states_{services::engine::Rollback::journal};
    mutable std::mutex histories_mutex_;
    std::unordered_map<std::string, std::map<std::string, InstanceHistory>> histories_;
    mutable std::mutex observer_mutex_;
    std::shared_ptr<const observability::Observability> observer_;
    mutable engine::LoadGate recovery_{"EC2"};
};

template <class Change>
auto Ledger::update_mode(const Region& region, Change&& change, bool publish)
    -> std::invoke_result_t<Change&, Editor&> {
    using Result = std::invoke_result_t<Change&, Editor&>;
    recovery_.pass();
    Inside inside;
    return states_.update(region, [&](Regions::Change& edit) -> Result {
        Editor editor(edit.state());
        const auto done = [&] {
            Changes changes = editor.commit();
            if (publish && edit.heard() && (!changes.network.empty() || !changes.states.empty())) {
                edit.notify(std::move(changes));
            }
        };
        if constexpr (std::is_void_v<Result>) {
            change(editor);
            done();
        } else {
            Result result = change(editor);
            done();
            return result;
        }
    });
}

template <class View>
auto Ledger::read(const Region& region, View&& view) const
    -> std::invoke_result_t<View&, const Ec2State&> {
    recovery_.pass();
    Inside inside;
    return states_.read(region, view);
}

}  // namespace quoravin::services::ec2::ledger
