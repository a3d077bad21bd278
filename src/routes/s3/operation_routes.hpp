// The routes of S3's bucket and object operations: one row per operation the endpoint answers
// once its prechecks have passed, keyed by the operation the request is classified as
// (models/s3/operation.hpp) and naming its handler. The paths that are no operation, and the
// operations answered before the prechecks or by the directory and report routes, are the
// endpoint's. Constant rows; safe from any thread, the S3 service does its own locking.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/operation_table.hpp"
#include "models/request.hpp"
#include "services/s3/caller_rights.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::operation_routes {

// One routed request: the bucket it names, its decoded key (empty for a bucket's operation),
// the caller's rights for the checks that depend on them (none asked without them), and the
// setting its row names.
struct Call {
    services::s3::S3Components& s3;
    const AwsRequest& request;
    std::string_view bucket;
    const std::string& key;
    const services::s3::CallerRights& caller;
    std::string_view setting = {};
};

// What a row says beside its handler: the bucket setting (its query name) that a generic read,
// write or delete stands for.
struct Terms {
    std::string_view setting = {};
};

using Handler = AwsResponse (*)(const Call& call);
using Row = models::operation_table::Operation<Handler, Terms>;

// Every row, one per operation.
std::span<const Row> rows();

// The reply of the row of `operation` to `call`. Throws "NotImplemented" "Operation is not
// supported" (501) for an operation without a row, and the handler's AwsError.
AwsResponse answer(Call call, std::string_view operation);

}  // namespace quoravin::routes::s3::operation_routes
