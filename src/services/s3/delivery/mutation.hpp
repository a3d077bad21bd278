// The mutation context: the S3 event name and the caller of the change that a thread is about to
// commit, carried from the path that starts the change (a REST request, a streamed upload) down
// to the commit, where `prepare` names the change's events with it. One slot per thread, empty
// outside `with_mutation`; never shared between threads, so it needs no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quoravin::services::s3::delivery {

struct Mutation {
    std::string event;  // an S3 event name without "s3:", or empty
    std::optional<std::string> principal;  // the verified caller's ARN, when known
    bool operator==(const Mutation&) const = default;
};

// The event name that a REST request's S3 operation gives its changes: "ObjectCreated:Put" for
// PutObject, "ObjectCreated:Copy", "ObjectRemoved:Delete" (DeleteObject and DeleteObjects),
// "ObjectTagging:Put", "ObjectTagging:Delete", "ObjectCreated:CompleteMultipartUpload"; empty
// for every other operation.
std::string_view operation_event(std::string_view operation);

// A copy of this thread's context: the empty event and no principal when none is set.
Mutation current_mutation();

// Holds the slot's previous content while a `with_mutation` call runs, and puts it back when it
// goes, also when the call unwinds.
class MutationGuard {
  public:
    explicit MutationGuard(Mutation mutation);
    ~MutationGuard();
    MutationGuard(const MutationGuard&) = delete;
    MutationGuard& operator=(const MutationGuard&) = delete;

  private:
    std::optional<Mutation> previous_;
};

// Runs `operation` on this thread with the context (event, principal) and returns its result;
// the slot holds exactly what it held before once the call returns or throws. Calls nest: an
// inner call replaces the outer context for its own duration.
template <class Operation>
decltype(auto) with_mutation(std::string event, std::optional<std::string> principal,
                             Operation&& operation) {
    MutationGuard guard(Mutation{std::move(event), std::move(principal)});
    return std::forward<Operation>(operation)();
}

}  // namespace quoravin::services::s3::delivery
