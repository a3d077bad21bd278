// The request layer's operation table of S3 Files: for each operation it serves, whether it only
// reads, what is checked before it runs and its run: the decoding of its members (the S3-family
// codec's object, or a test's) into the struct the service takes (services/s3files/requests.hpp),
// then the service's handler on it (handlers.hpp). The bounds of the published model that the
// decoding keeps are checked here, and what they refuse travels with the member. Constant data
// and functions of their arguments; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "models/authorization.hpp"
#include "models/operation_table.hpp"
#include "models/request.hpp"
#include "services/s3files/handlers.hpp"
#include "services/s3files/requests.hpp"

namespace quoravin::services::s3files {
class FileStore;
}

namespace quoravin::routes::s3files {

// Decodes the members of one call and runs the operation's handler on them.
using Runner = nlohmann::json (*)(const services::s3files::Call& call,
                                  const nlohmann::json& members);

// What `execute` does before the handler: `resolves`, resolve the resource the members name
// (every operation on an existing resource); `file_system`, also require a "fileSystemId".
struct Terms {
    bool resolves = false;
    bool file_system = false;
};

using Operation = models::operation_table::Operation<Runner, Terms>;

// The row of `name`, compared exactly; null for a name S3 Files does not serve.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// Runs `operation` on the decoded `members` of `request` (its region, its verified caller).
// Throws AwsError: "NotImplemented" "Unsupported S3 Files operation" (501) for a name outside
// the table, the resolution's and the handler's errors.
nlohmann::json execute(services::s3files::FileStore& store, const AwsRequest& request,
                       std::string_view operation, const nlohmann::json& members);

// The resource ARN `members` name for `request` (FileStore::resource on the first text of
// "resourceId", "fileSystemId", "accessPointId", "mountTargetId").
std::string resource(services::s3files::FileStore& store, const AwsRequest& request,
                     const nlohmann::json& members);

// The resource side of the decision on `resource` (FileStore::authorization). Throws
// "ValidationException" "Wrong service" (400) for a request of another service than S3 Files.
models::authorization::ResourceAuthorization authorization(services::s3files::FileStore& store,
                                                           const AwsRequest& request,
                                                           const std::string& resource);

namespace decode {
// One page of a listing: "nextToken", "maxResults" and the other members a token is bound to.
services::s3files::PageRequest page(const nlohmann::json& members);
// The members of PutSynchronizationConfiguration.
services::s3files::PutSynchronizationConfiguration put_synchronization(
    const nlohmann::json& members);
}  // namespace decode

}  // namespace quoravin::routes::s3files
