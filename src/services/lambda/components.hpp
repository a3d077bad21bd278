// LambdaComponents: the components of the Lambda service, one per concern, which the service
// (`Lambda`, lambda.hpp) hands out. They live in the state they share (`LambdaState`,
// state.hpp), reference it and keep no copy of it. Code that calls one concern includes this
// header and the header of that component. Each component lives as long as the service and is
// safe from any thread.
#pragma once

namespace quoravin::services::lambda {

class Aliases;
class ExecutionRoles;
class Functions;
class Invocations;
class ResourcePolicy;
struct LambdaState;

class LambdaComponents {
  public:
    LambdaComponents(const LambdaComponents&) = delete;
    LambdaComponents& operator=(const LambdaComponents&) = delete;

    // The shared state.
    LambdaState& state() const { return *parts_.state; }

    // Creation, lookup, code and configuration changes, versions, tags and deletion of
    // functions (functions.hpp).
    Functions& functions() const { return *parts_.functions; }
    // The aliases that name one version each (aliases.hpp).
    Aliases& aliases() const { return *parts_.aliases; }
    // The resource policy of functions and its test for service principals (policy.hpp).
    ResourcePolicy& policy() const { return *parts_.policy; }
    // Synchronous, queued and dry-run invocations and the containers they run in
    // (invocations.hpp).
    Invocations& invocations() const { return *parts_.invocations; }
    // The execution role's admission and the credentials handed to containers
    // (execution_roles.hpp).
    ExecutionRoles& roles() const { return *parts_.roles; }

  protected:
    // The objects the owner made, which live as long as it does.
    struct Parts {
        LambdaState* state = nullptr;
        Functions* functions = nullptr;
        Aliases* aliases = nullptr;
        ResourcePolicy* policy = nullptr;
        Invocations* invocations = nullptr;
        ExecutionRoles* roles = nullptr;
    };

    LambdaComponents() = default;
    ~LambdaComponents() = default;

    Parts parts_;
};

}  // namespace quoravin::services::lambda
