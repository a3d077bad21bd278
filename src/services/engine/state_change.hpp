// StateChange: what every book's `Change` holds, the state it writes, which it neither owns nor
// copies, so a change is never copied. A change derives from it and adds its writes; it lives
// under its book's state lock and is not shared between threads.
#pragma once

namespace quoravin::services::engine {

template <class State>
class StateChange {
  public:
    explicit StateChange(State& state) : state_(state) {}
    StateChange(const StateChange&) = delete;
    StateChange& operator=(const StateChange&) = delete;

    const State& state() const { return state_; }

  protected:
    ~StateChange() = default;

    State& state_;
};

}  // namespace quoravin::services::engine
