// The S3 operation that a REST request asks for, and the IAM action it needs. The gateway judges
// it once per call (`judge`, carried on the request); every part of the system that must know a
// request's S3 operation reads it with `of`. Pure functions over constant tables: safe from any
// thread, nothing to own.
#pragma once

#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"

namespace quoravin::models::s3::operation {

struct Operation {
    std::string_view name;      // one of the 112 operation names (routes/s3/operations.hpp)
    bool object_level = false;  // the request path names an object key
    bool read_only = false;     // every GET and HEAD operation, and SelectObjectContent

    // The IAM action without the "s3:" prefix. `versioned`: the request has a "versionId"
    // query parameter (see `versioned`). Never fails: a name outside the tables is its own
    // action.
    std::string_view iam_action(bool versioned) const;
};

// The operation of `request`, judged from its method, path, query names, the values of "x-id",
// "list-type" and "select-type", the headers "x-amz-account-id", "x-amz-copy-source" and Host,
// and the service name; never the body. Throws AwsError: "InvalidArgument" (400) for a repeated
// query name or a bad Select version, "NotImplemented" "Operation is not supported" (501) for
// anything no table names.
Operation classify(const AwsRequest& request);

// classify(request) as the request carries it (AwsRequest::operation): the refusal kept instead
// of thrown. Never throws.
std::shared_ptr<const models::request::Operation> judge(const AwsRequest& request);

// The operation of `request`: the one judged for it (AwsRequest::operation), else
// classify(request). Throws what classify throws.
Operation of(const AwsRequest& request);

// True when the request carries a "versionId" query parameter (any value).
bool versioned(const AwsRequest& request);

// The "NotImplemented" "Operation is not supported" (501) refusal.
AwsError not_supported();

}  // namespace quoravin::models::s3::operation
