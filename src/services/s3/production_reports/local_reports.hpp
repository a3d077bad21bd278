// LocalReports: the installation's reports provider. It judges whether the configured reports
// role may do a piece of reporting work (list and read a source bucket, write a report) as the
// S3 service principal or the metadata service principal, through the service-role authorizer.
// Built once at start from `s3.reports` and held by the S3 service, which it holds weakly; it
// keeps no mutable state, so any number of threads may call it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/config/reports_config.hpp"
#include "services/s3/reports/provider.hpp"
#include "services/s3/role_authorizer/service_role_authorizer.hpp"

namespace quoravin::services::s3 {
class S3;
}

namespace quoravin::services::s3::production_reports {

class LocalReports final : public reports::ReportsProvider {
  public:
    // Checks the configuration: `origin` a URL ("InvalidConfiguration" "Invalid report origin"),
    // of the form "http://<IP address>:<port>/" ("Report origin must be a literal local HTTP
    // address and port"), `python_binary` an existing regular file, `work_dir` an existing
    // directory and `role_arn` a role of `account` ("Invalid report provider configuration");
    // each "InvalidConfiguration" (400).
    static std::shared_ptr<LocalReports> create(
        models::config::ReportsConfig config, std::weak_ptr<S3> s3,
        std::shared_ptr<const iam::directory::IamComponents> iam, std::string_view account);

    void require_metadata(std::string_view action, std::string_view resource,
                          const std::optional<std::string>& extra) const override;
    void require(std::string_view action, std::string_view resource,
                 const std::optional<std::string>& extra) const override;

    const models::config::ReportsConfig& config() const { return config_; }

  private:
    LocalReports(models::config::ReportsConfig config, std::weak_ptr<S3> s3,
                 std::shared_ptr<const iam::directory::IamComponents> iam);

    models::config::ReportsConfig config_;
    std::weak_ptr<S3> s3_;
    role_authorizer::ServiceRoleAuthorizer s3_judge_;
    role_authorizer::ServiceRoleAuthorizer metadata_judge_;
};

}  // namespace quoravin::services::s3::production_reports
