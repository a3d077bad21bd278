// The request context of the calling thread: a thread_local slot set for the length of one
// request (or one unit of background work) by a ContextScope. Each thread sees only its own
// slot; work handed to another thread carries its context explicitly.
#pragma once

#include "models/observability/request_context.hpp"

namespace quoravin::services::observability {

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

}  // namespace quoravin::services::observability
