// LocalReports: the installation's reports provider. It judges whether the configured reports
// role may do a piece of reporting work (list and read a source bucket, write a report) as the
// S3 service principal or the metadata service principal, through the service-role authorizer;
// it finds or creates the S3 Tables tables of a metadata configuration and writes their
// snapshots through the Iceberg writer, every S3 Tables call judged for the role first. Built
// once at start from `s3.reports` and held by the S3 service, which it holds weakly; S3 Tables
// hands it its operations afterwards (which hold the store weakly). Its only mutable state is that
// handle and whether the interpreter passed its dependency probe, both under a lock, so any number
// of threads may call it.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/authorization.hpp"
#include "models/config/reports_config.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/production_reports/metadata_tables.hpp"
#include "services/s3/reports/provider.hpp"
#include "services/s3/role_authorizer/service_role_authorizer.hpp"

namespace quoravin::services::s3::production_reports {

// The source ARN that the role checks of the calling thread name ("aws:SourceArn"): set by a
// metadata table operation for its whole run (`SourceScope`), none otherwise.
inline thread_local std::optional<std::string> SOURCE;

// Sets SOURCE for its lifetime; restores the value before.
class SourceScope {
  public:
    explicit SourceScope(std::string arn) : before_(std::exchange(SOURCE, std::move(arn))) {}
    ~SourceScope() { SOURCE = std::move(before_); }
    SourceScope(const SourceScope&) = delete;
    SourceScope& operator=(const SourceScope&) = delete;

  private:
    std::optional<std::string> before_;
};

// {"aws:SourceArn": [SOURCE]} while it is set, else {"aws:SourceArn": [arn]} with an ARN, else
// empty.
models::authorization::ConditionContext source_context(const std::optional<std::string>& arn);

// The name of a "v2" configuration's table of `kind` for `bucket`: "metadata_", the bucket's
// name with "-" and "." as "_", "_", the first 20 hexadecimal digits of its SHA-256, "_", kind.
std::string metadata_table_name(std::string_view bucket, std::string_view kind);
// The Iceberg schema of a table of `kind`: every column optional, ids from 1 in column order.
nlohmann::json metadata_schema(std::string_view kind);

class LocalReports final : public reports::ReportsProvider {
  public:
    // Checks the configuration: `origin` of the form "http://<IP address>:<port>/",
    // `python_binary` an existing regular file, `work_dir` an existing directory and `role_arn` a
    // role of `account`; each refusal "InvalidConfiguration" (400) naming the member
    // ("s3.reports.work_dir must be an existing directory").
    static std::shared_ptr<LocalReports> create(models::config::ReportsConfig config,
                                                std::weak_ptr<S3> s3,
                                                invocation::ServiceRolesHandle iam,
                                                std::string_view account);

    void require_metadata(std::string_view action, std::string_view resource,
                          const std::optional<std::string>& extra) const override;
    // One read of the role's policies for all the checks.
    void require_metadata_each(const std::vector<Requirement>& requirements) const override;
    void require(std::string_view action, std::string_view resource,
                 const std::optional<std::string>& extra) const override;

    // Runs the interpreter's dependency probe once (at the first metadata configuration), then
    // finds or makes the namespace "aws_s3_metadata" and the configuration's tables. Throws
    // "InvalidConfiguration" "PyIceberg and PyArrow provider dependencies are unavailable"
    // (400) when the probe fails, "NotImplemented" (501) without S3 Tables or a "v2" table
    // bucket, "AccessDenied" (403), "MetadataDestinationConflict" (409) for a table of another
    // projection, and S3 Tables' refusals.
    std::vector<nlohmann::json> prepare_metadata(
        const std::string& region, const std::string& bucket, const std::string& generation,
        const nlohmann::json& configuration) const override;
    // Issues a short session of the role for the table's warehouse, runs the writer and commits
    // the location it reports when that differs from the current one.
    std::string project(const std::string& region, const nlohmann::json& target,
                        const std::vector<nlohmann::json>& rows,
                        const std::string& checkpoint) const override;

    // True once S3 Tables handed over its operations.
    bool metadata_tables() const override { return tables() != nullptr; }
    std::optional<models::authorization::ResourceAuthorization> authorization(
        const std::optional<std::string>& caller, const std::string& resource) const override;

    // The S3 Tables operations of the metadata tables; once, at start.
    void set_table_store(std::shared_ptr<MetadataTables> tables);

    const models::config::ReportsConfig& config() const { return config_; }

  private:
    // One S3 Tables operation the metadata service makes: its name and its members, in S3
    // Tables' names, as the metadata tables' interface takes them.
    struct TablesCall {
        std::string_view operation;
        nlohmann::json members;
    };
    // `call` for the metadata service, once the role may do it.
    nlohmann::json execute(MetadataTables& tables, const std::string& region,
                           const TablesCall& call) const;
    std::shared_ptr<MetadataTables> tables() const;
    // `require_metadata` on a reading of the role.
    void require_metadata_as(S3& s3, const role_authorizer::RoleReading& role,
                             std::string_view action, std::string_view resource,
                             const std::optional<std::string>& extra) const;
    void require_dependencies() const;

    LocalReports(models::config::ReportsConfig config, std::weak_ptr<S3> s3,
                 invocation::ServiceRolesHandle iam);

    models::config::ReportsConfig config_;
    std::weak_ptr<S3> s3_;
    role_authorizer::ServiceRoleAuthorizer s3_judge_;
    role_authorizer::ServiceRoleAuthorizer metadata_judge_;
    invocation::ServiceRolesHandle iam_;
    mutable std::mutex tables_mutex_;
    std::shared_ptr<MetadataTables> tables_;
    mutable bool probed_ = false;
};

}  // namespace quoravin::services::s3::production_reports
