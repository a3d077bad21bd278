// Component: the base of each component of the IAM directory (components.hpp). A component holds
// a reference to what every component shares (`IamComponents`) and keeps no copy of it, so it is
// never copied; it lives as long as the directory.
#pragma once

namespace quoravin::services::iam::directory {

class IamComponents;

class Component {
  public:
    explicit Component(IamComponents& iam) : iam_(iam) {}
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

  protected:
    ~Component() = default;

    IamComponents& iam_;
};

}  // namespace quoravin::services::iam::directory
