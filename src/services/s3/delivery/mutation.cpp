#include "services/s3/delivery/mutation.hpp"

#include "models/internal_headers.hpp"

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

std::optional<std::string> verified_caller(const models::request::AwsRequest& request) {
    return request.header(models::request::verified_arn_header);
}

Mutation current_mutation() { return slot.value_or(Mutation{}); }

MutationGuard::MutationGuard(Mutation mutation) : previous_(std::move(slot)) {
    slot = std::move(mutation);
}

MutationGuard::~MutationGuard() { slot = std::move(previous_); }

}  // namespace quoravin::services::s3::delivery
