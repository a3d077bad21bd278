// Component: the base of each component of the S3 service (components.hpp). A component holds a
// reference to the state every component shares (`S3State`, state.hpp) and keeps no copy of it,
// so it is never copied; it lives as long as the S3 object.
#pragma once

#include "services/s3/forward.hpp"

namespace quoravin::services::s3 {

class Component {
  public:
    explicit Component(S3State& s3) : s3_(s3) {}
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

  protected:
    ~Component() = default;

    S3State& s3_;
};

}  // namespace quoravin::services::s3
