// Component: the base of each component of S3 Control (s3control.hpp). A component holds a
// reference to the S3Control that owns it (one per service) and whose state it reads, and is
// never copied. `Control` is `const S3Control` for a component that only reads, `S3Control` for
// one that also changes the state.
#pragma once

#include "services/s3control/forward.hpp"

namespace quoravin::services::s3control {

template <class Control>
class Component {
  public:
    explicit Component(Control& control) : control_(control) {}
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

  protected:
    ~Component() = default;

    Control& control_;
};

}  // namespace quoravin::services::s3control
