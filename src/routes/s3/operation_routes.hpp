// The routes of S3's operations: one row per operation the endpoint answers once its prechecks
// have passed, keyed by the operation the request is classified as (models/s3/operation.hpp)
// and naming its handler. The paths that are no operation, and the operations answered before
// the prechecks (an Object Lambda transform's response, Select, torrents), are the endpoint's.
// Constant rows; safe from any thread, the S3 service does its own locking.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/operation_table.hpp"
#include "models/request.hpp"
#include "routes/s3/buckets.hpp"
#include "services/s3/caller_rights.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::routes::s3::operation_routes {

// One routed request: the bucket it names (none for ListBuckets), its decoded key (empty for a
// bucket's operation), the caller's rights for the checks that depend on them (none asked
// without them), the directory sessions' issuer (null: none), the buckets ListBuckets leaves out
// (null: none), whether the request is charged to its requester, and the setting its row names.
struct Call {
    services::s3::S3Components& s3;
    const AwsRequest& request;
    std::string_view bucket;
    const std::string& key;
    const services::s3::CallerRights& caller;
    const services::iam::directory::IamComponents* iam = nullptr;
    const buckets::ServerBucket* server_bucket = nullptr;
    bool charged = false;
    std::string_view setting = {};
};

// What a row says beside its handler: the bucket setting (its query name) that a generic read,
// write or delete stands for, and whether a charged request's reply says so
// ("x-amz-request-charged").
struct Terms {
    std::string_view setting = {};
    bool charges = true;
};

using Handler = AwsResponse (*)(const Call& call);
using Row = models::operation_table::Operation<Handler, Terms>;

// Every row, one per operation.
std::span<const Row> rows();

// The reply of the row of `operation` to `call`, with "x-amz-request-charged" when the call is
// charged and its row says so. Throws "NotImplemented" "Operation is not supported" (501) for an
// operation without a row, and the handler's AwsError.
AwsResponse answer(Call call, std::string_view operation);

}  // namespace quoravin::routes::s3::operation_routes
