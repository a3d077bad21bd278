// The request layer's operation table of S3 Tables: for each operation it serves, whether it only
// reads, the resource its input names (for the decision) and its run: the decoding of its
// members (the S3-family codec's object, or an in-process caller's) into the struct the service
// takes (services/s3tables/requests.hpp), then the service's handler on it (handlers.hpp).
// Constant data and functions of their arguments; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "models/operation_table.hpp"
#include "services/s3tables/handlers.hpp"
#include "services/s3tables/requests.hpp"
#include "services/s3tables/resources.hpp"

namespace quoravin::routes::s3tables {

// Decodes the members of one call and runs the operation's handler on them.
using Runner = nlohmann::json (*)(const services::s3tables::Call& call,
                                  const nlohmann::json& members);

struct Terms {
    services::s3tables::Names resource = services::s3tables::Names::table_or_bucket;
};

using Operation = models::operation_table::Operation<Runner, Terms>;

// The row of `name`, compared exactly; null for a name the table does not list.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// Runs `operation` on the decoded `members` for a call in `region` whose records count to
// `owner` (empty: the service's own call). A member of another type than the operation reads is
// as the service's structs say (services/s3tables/requests.hpp): the endpoint checks the members
// against the API model first, an in-process caller builds them. Throws the handler's refusals,
// and for a name the table does not list "NotImplementedException" "Unsupported S3 Tables table
// operation" (501) when it names a table, else, once the bucket it names is found (as
// TableStore::in_bucket finds it), "Unsupported S3 Tables operation" (501).
nlohmann::json execute(services::s3tables::TableStore& store, const std::string& region,
                       std::string_view operation, const nlohmann::json& members,
                       std::string_view owner = {});

// The ARN `operation` acts on for `members` in `region` (services::s3tables::resource by the
// row's `Names`; a name the table does not list acts on its bucket or table).
std::string resource(services::s3tables::TableStore& store, const std::string& region,
                     std::string_view operation, const nlohmann::json& members);

// The members of a call decoded as the service's structs hold them, one reader per kind of
// member: a text (another type: none); a text whose presence counts (another type: refused
// with `wrong`); a "tags" map of texts (another type: refused with "BadRequestException"); a
// JSON document as it stands (null included).
namespace decode {
services::s3tables::Text text(const nlohmann::json& members, std::string_view name);
services::s3tables::Given given(const nlohmann::json& members, std::string_view name,
                                const AwsError& wrong);
// "versionToken": another type is refused with "ConflictException".
services::s3tables::Given version_token(const nlohmann::json& members);
services::s3tables::Tags tags(const nlohmann::json& members);
services::s3tables::Document document(const nlohmann::json& members, std::string_view name);
// "continuationToken" and the limit member `limit` (an integer; another type: none).
services::s3tables::PageRequest page(const nlohmann::json& members, std::string_view limit);
// The table "tableArn" names, or "tableBucketARN", "namespace" and "name" (another type than a
// text: refused with "BadRequestException" where the table is looked up).
services::s3tables::TableNamed table_named(const nlohmann::json& members);
}  // namespace decode

}  // namespace quoravin::routes::s3tables
