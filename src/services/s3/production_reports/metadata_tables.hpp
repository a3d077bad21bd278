// MetadataTables: the S3 Tables operations the reports provider makes for a bucket's metadata
// tables, run for the metadata service (the only caller that may create the namespace
// "aws_s3_metadata" and change its tables). S3 Tables implements it over its store and hands it
// to the provider at assembly; safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quoravin::services::s3::production_reports {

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
};

}  // namespace quoravin::services::s3::production_reports
