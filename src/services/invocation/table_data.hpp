// What the service-role authorizer needs of S3 Tables: a role's S3 call on a backing bucket (the
// S3 bucket that holds a table bucket's files) is the table data call it stands for, judged with
// the table's own policies, as the S3 front judges a caller's. S3 Tables implements it over its
// store and hands it to S3's access control at assembly; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"

namespace quoravin::services::invocation {

// One S3 Tables decision an S3 call on a backing bucket stands for.
struct TableDataTarget {
    std::string action;    // "s3tables:GetTableData", "s3tables:PutTableData", ...
    std::string resource;  // the table's ARN (the table bucket's for its metrics document)
    // The table bucket's and the table's policies and tags.
    models::authorization::ResourceAuthorization authorization;
};

class TableData {
  public:
    virtual ~TableData() = default;
    // The S3 Tables decisions of the S3 `action` on `resource` (the ARN of a bucket or of an object
    // in it) when its bucket is a backing bucket; none for any other bucket or resource. Throws
    // "AccessDenied" "S3 Tables backing buckets take only table data calls" (403) for an action
    // or a key the backing bucket does not take.
    virtual std::optional<std::vector<TableDataTarget>> targets(
        std::string_view action, std::string_view resource) const = 0;
};

}  // namespace quoravin::services::invocation
