// MetadataTables: the S3 Tables operations the reports provider makes for a bucket's metadata
// tables, run for the metadata service (the only caller that may create the namespace
// "aws_s3_metadata" and change its tables). S3 Tables implements it over its store and hands it
// to the provider at assembly; safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/authorization.hpp"

namespace quoravin::services::invocation {

class MetadataTables {
  public:
    virtual ~MetadataTables() = default;

    // Runs the S3 Tables operation `operation` on `input` in `region` for the metadata service.
    // Throws S3 Tables' refusals, and "AccessDenied" "Reporting worker capability denied"
    // (403) once the store is gone.
    virtual nlohmann::json execute(const std::string& region, std::string_view operation,
                                   const nlohmann::json& input) = 0;
    // The committed Iceberg metadata document of the table the input names (an empty object
    // without one). Throws as `execute`.
    virtual nlohmann::json committed_metadata(const std::string& region,
                                              const nlohmann::json& input) = 0;
    // The ARN `operation` acts on for `input` in `region`, as an S3 Tables request's is judged
    // (the table's ARN for a table named by parts, else its table bucket's). Throws S3 Tables'
    // refusals (a table named that is not there: "NotFoundException") and as `execute`.
    virtual std::string resource(const std::string& region, std::string_view operation,
                                 const nlohmann::json& input) = 0;
    // The resource side of the decision on `resource` for the caller whose verified ARN is
    // `caller` (none: an unverified one): the table bucket's and the table's policies and tags,
    // as for an S3 Tables request. Throws as `execute`.
    virtual models::authorization::ResourceAuthorization authorization(
        const std::optional<std::string>& caller, const std::string& resource) = 0;
};

}  // namespace quoravin::services::invocation
