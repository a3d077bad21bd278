/*
 * Links nested scopes into a per-thread stack, the slot pointing into the innermost scope and each
 * scope remembering the pointer it displaced.
 */
#include "services/observability/context.hpp"

#include <utility>

namespace quoravin::services::observability {
namespace {

thread_local const RequestContext* current = nullptr;

}  // namespace

RequestContext context() {
    return current ? *current : RequestContext{};
}

ContextScope::ContextScope(RequestContext context) : context_(std::move(context)), outer_(current) {
    current = &context_;
}

// Scopes must end in reverse order of creation, or current could point into a destroyed scope.
ContextScope::~ContextScope() {
    current = outer_;
}

}  // namespace quoravin::services::observability
