/*
 * Keeps three thread-local slots that the scope guards fill on construction and put back on
 * destruction, so a nested scope must end before the one around it. The context slot is a bare
 * pointer into its guard, while the other two share ownership of what they hold.
 */
#include "services/context/context.hpp"

#include <utility>

namespace quoravin::services::context {
namespace {

thread_local const RequestContext* current = nullptr;
thread_local std::shared_ptr<const observability::Observability> current_observer;
thread_local std::shared_ptr<DecisionList> current_decisions;

}  // namespace

RequestContext context() { return current ? *current : RequestContext{}; }

ContextScope::ContextScope(RequestContext context) : context_(std::move(context)), outer_(current) {
    // The slot points into this object, so it is valid only while the scope lives; a copy from
    // context() outlasts it.
    current = &context_;
}

ContextScope::~ContextScope() { current = outer_; }

std::shared_ptr<const observability::Observability> observer() { return current_observer; }

ObserverScope::ObserverScope(std::shared_ptr<const observability::Observability> hub)
    : outer_(std::exchange(current_observer, std::move(hub))) {}

ObserverScope::~ObserverScope() { current_observer = std::move(outer_); }

void DecisionList::push(TargetDecision decision) {
    std::lock_guard lock(mutex_);
    decisions_.push_back(std::move(decision));
}

std::vector<TargetDecision> DecisionList::take() {
    std::lock_guard lock(mutex_);
    // Leaves the list empty, so a second take returns only what was pushed in between.
    return std::exchange(decisions_, {});
}

DecisionScope::DecisionScope(std::shared_ptr<DecisionList> list)
    : outer_(std::exchange(current_decisions, std::move(list))) {}

DecisionScope::~DecisionScope() { current_decisions = std::move(outer_); }

std::shared_ptr<DecisionList> decision_list() { return current_decisions; }

void note_decision(TargetDecision decision) {
    if (current_decisions) current_decisions->push(std::move(decision));
}

}  // namespace quoravin::services::context
