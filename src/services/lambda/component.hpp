// Component: the base of each component of the Lambda service (components.hpp). A component
// holds a reference to the state every component shares (`LambdaState`, state.hpp) and keeps no
// copy of it, so it is never copied; it lives as long as the Lambda object.
#pragma once

namespace quoravin::services::lambda {

struct LambdaState;

class Component {
  public:
    explicit Component(LambdaState& state) : state_(state) {}
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

  protected:
    ~Component() = default;

    LambdaState& state_;
};

}  // namespace quoravin::services::lambda
