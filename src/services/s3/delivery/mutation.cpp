/*
 * Keeps one optional mutation context per thread and swaps it through MutationGuard, whose
 * constructor saves the old content and whose destructor restores it.
 */
#include "services/s3/delivery/mutation.hpp"

namespace quoravin::services::s3::delivery {

namespace {

thread_local std::optional<Mutation> slot;

}  // namespace

std::string_view operation_event(std::string_view operation) {
    if (operation == "PutObject") return "ObjectCreated:Put";
    if (operation == "CopyObject") return "ObjectCreated:Copy";
    if (operation == "DeleteObject" || operation == "DeleteObjects") return "ObjectRemoved:Delete";
    if (operation == "PutObjectTagging") return "ObjectTagging:Put";
    if (operation == "DeleteObjectTagging") return "ObjectTagging:Delete";
    if (operation == "CompleteMultipartUpload") return "ObjectCreated:CompleteMultipartUpload";
    return {};
}

Mutation current_mutation() { return slot.value_or(Mutation{}); }

// Moving from an engaged optional leaves it engaged, so the assignment in the body is what really
// replaces the outer context.
MutationGuard::MutationGuard(Mutation mutation) : previous_(std::move(slot)) {
    slot = std::move(mutation);
}

// Nested guards end in reverse order, so each one puts back the context it found.
MutationGuard::~MutationGuard() { slot = std::move(previous_); }

}  // namespace quoravin::services::s3::delivery
