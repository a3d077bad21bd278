// Component: the base of each component of a service split into components. A component holds
// a reference to the `State` every component of its service shares and keeps no copy of it, so
// it is never copied; it lives as long as the owner of that state. Thread safety is the State's.
#pragma once

namespace quoravin::services::engine {

template <class State>
class Component {
  public:
    explicit Component(State& state) : state_(state) {}
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

  protected:
    ~Component() = default;

    State& state_;
};

}  // namespace quoravin::services::engine
