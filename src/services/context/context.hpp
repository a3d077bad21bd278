// The per-thread request slots: the request context, the observability hub serving the request
// and the list of decisions services take on its behalf. Each is a thread_local slot set for the
// length of one request (or one unit of background work) by its scope guard; each thread sees
// only its own slots, and work handed to another thread carries them explicitly.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "models/authorization.hpp"
#include "models/observability/request_context.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::context {

using models::authorization::TargetDecision;
using models::observability::RequestContext;

// A copy of the calling thread's current context, or an empty one outside any scope.
RequestContext context();

// Sets the calling thread's context until the scope ends; scopes nest and restore the outer one.
// Must end on the thread that made it.
class ContextScope {
  public:
    explicit ContextScope(RequestContext context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

  private:
    RequestContext context_;
    const RequestContext* outer_;
};

// The hub installed for the calling thread's request, or null outside one.
std::shared_ptr<const observability::Observability> observer();

// Installs the hub for the calling thread until the scope ends; scopes nest.
class ObserverScope {
  public:
    explicit ObserverScope(std::shared_ptr<const observability::Observability> hub);
    ~ObserverScope();
    ObserverScope(const ObserverScope&) = delete;
    ObserverScope& operator=(const ObserverScope&) = delete;

  private:
    std::shared_ptr<const observability::Observability> outer_;
};

// The authorization decisions that services take on a request's behalf, gathered while the
// endpoint handles it. Shared with the gateway, which takes them when the endpoint has answered.
class DecisionList {
  public:
    void push(TargetDecision decision);
    std::vector<TargetDecision> take();

  private:
    std::mutex mutex_;
    std::vector<TargetDecision> decisions_;
};

// Installs a decision list for the calling thread until the scope ends; scopes nest.
class DecisionScope {
  public:
    explicit DecisionScope(std::shared_ptr<DecisionList> list);
    ~DecisionScope();
    DecisionScope(const DecisionScope&) = delete;
    DecisionScope& operator=(const DecisionScope&) = delete;

  private:
    std::shared_ptr<DecisionList> outer_;
};

// The decision list installed for the calling thread, or null outside a DecisionScope.
std::shared_ptr<DecisionList> decision_list();

// Appends a decision to the current request's list; dropped outside a DecisionScope.
void note_decision(TargetDecision decision);

}  // namespace quoravin::services::context
