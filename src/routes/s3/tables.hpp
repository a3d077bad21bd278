// The S3 front's reading of S3 Tables backing buckets ("tables-" + the table bucket's id): S3
// calls on one are table data calls. An object read (GetObject, HeadObject, GetObjectAttributes,
// ListParts) is decided as "s3tables:GetTableData" and a write or delete (PutObject, copies,
// multipart uploads, DeleteObject(s)) as "s3tables:PutTableData", both on the ARN of the table
// whose warehouse holds the key; a listing as "s3tables:GetTableData" on every table whose keys it
// may show. The bucket metrics document is read as "s3tables:GetTableBucketMetricsConfiguration"
// and the bucket's location (GetBucketLocation) as "s3tables:GetTableBucket", both on the table
// bucket. Everything else on a backing bucket (its policy, ACLs, public access block,
// CORS, lifecycle, object ACLs and retention, ...) and every key outside the tables' warehouses
// is refused. S3 Tables' own writes go to S3 directly and meet none of this. Pure functions over
// the store's catalog reads; safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/request.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::tables {

using models::request::AwsRequest;
using Targets = std::vector<models::endpoint::PermissionTarget>;

// Whether `bucket` is a backing bucket that the store's catalog names; false when the catalog
// cannot be read, so that a listing of buckets does not depend on it.
bool backs(services::s3tables::TableStore& store, std::string_view bucket);

// Whether the request's bucket or its copy source has a backing bucket's name: only then can
// the rules below concern it.
bool concerns(const AwsRequest& request);

// `targets` with every target on a backing bucket replaced by its S3 Tables targets; none when
// no target names a backing bucket. Throws "AccessDenied" (403) for a target the rules refuse.
std::optional<Targets> rewrite(services::s3tables::TableStore& store, const AwsRequest& request,
                               const Targets& targets);

// The refusals of `rewrite` for the request's own targets, whatever the IAM enforcement: a
// request on a backing bucket (or copying from one) that the rules refuse throws "AccessDenied"
// (403) "S3 Tables backing buckets take only table data calls". Listings pass here; which
// tables they show is the policy decision's.
void admit(services::s3tables::TableStore& store, const AwsRequest& request);

}  // namespace quoravin::routes::s3::tables
