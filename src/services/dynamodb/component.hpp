// Component: the base of each component of the DynamoDB service (components.hpp). A component
// holds a reference to the parts every component shares (`DynamoDbComponents`) and keeps no copy
// of them, so it is never copied; it lives as long as the service.
#pragma once

namespace quoravin::services::dynamodb {

class DynamoDbComponents;

class Component {
  public:
    explicit Component(DynamoDbComponents& ddb) : ddb_(ddb) {}
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

  protected:
    ~Component() = default;

    DynamoDbComponents& ddb_;
};

}  // namespace quoravin::services::dynamodb
