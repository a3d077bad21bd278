// The resource side of S3 Tables authorization: the ARN a call acts on, and what the catalog
// holds about that ARN for the decision (the bucket's and the table's policies, the tags). Both
// read the catalog under the store's lock and never write; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/authorization.hpp"
#include "models/request.hpp"

namespace quoravin::services::s3tables {

class TableStore;

// The ARN the operation acts on in `region`, by its row's `Names`: "*" for ListTableBuckets; the
// ARN of the bucket CreateTableBucket names; the "resourceArn" of the tag operations; a "tableArn";
// else the bucket of "tableBucketARN", or with a table "name" (not CreateTable) the table's ARN.
// Throws "BadRequestException" "Invalid S3 Tables request" (400) for a bad bucket name or a
// missing "resourceArn", "AccessDeniedException" "Resource belongs to another account or
// region" (403) for an ARN outside the region and account, the store's bucket- and table-key
// refusals and "NotFoundException" "Table resource does not exist" (404) for a table named by
// parts that is not there.
std::string resource(TableStore& store, const std::string& region, std::string_view operation,
                     const nlohmann::json& input);

// The decision's resource side for `resource`: the policy of the bucket it is or lies in, then
// that of the table it is; the tags of the bucket (for the bucket) or of the table (for a
// table) as "aws:ResourceTag/<key>"; "aws:PrincipalArn" from the gateway's verified-caller
// header when the request carries it.
models::authorization::ResourceAuthorization authorization(TableStore& store,
                                                           const AwsRequest& request,
                                                           const std::string& resource);

}  // namespace quoravin::services::s3tables
