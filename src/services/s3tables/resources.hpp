// The resource side of S3 Tables authorization: the ARN a call acts on, and what the catalog
// holds about that ARN for the decision (the bucket's and the table's policies, the tags). Both
// read the catalog under the store's lock and never write; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/authorization.hpp"
#include "services/s3tables/requests.hpp"

namespace quoravin::services::s3tables {

class TableStore;

// The resource an operation acts on, as its input names it.
enum class Names : std::uint8_t {
    // A "tableArn", else the bucket of "tableBucketARN", or with a table "name" the table's ARN.
    table_or_bucket,
    // The same, but a "name" names the table to be made: the bucket is the resource.
    new_table,
    // No one resource: "*".
    everything,
    // The bucket to be made, by its "name".
    new_bucket,
    // The "resourceArn" of a tag operation.
    tagged,
};

// The ARN an operation whose resource is `names` acts on in `region`, as `named` names it: "*"
// for `everything`; the ARN of the bucket to be made; the "resourceArn" of the tag operations;
// a "tableArn"; else the bucket of "tableBucketARN", or with a table "name" (not for
// `new_table`) the table's ARN. Throws "BadRequestException" "Invalid S3 Tables request" (400)
// for a bad bucket name or a missing "resourceArn", "AccessDeniedException" "Resource belongs
// to another account or region" (403) for an ARN outside the region and account, the store's
// bucket- and table-key refusals and "NotFoundException" "Table resource does not exist" (404)
// for a table named by parts that is not there.
std::string resource(TableStore& store, const std::string& region, Names names,
                     const ResourceNamed& named);

// The decision's resource side for `resource`: the policy of the bucket it is or lies in, then
// that of the table it is; the tags of the bucket (for the bucket) or of the table (for a
// table) as "aws:ResourceTag/<key>"; "aws:PrincipalArn" the verified caller's ARN, when the
// call has one.
models::authorization::ResourceAuthorization authorization(
    TableStore& store, const std::optional<std::string>& caller_arn, const std::string& resource);

}  // namespace quoravin::services::s3tables
