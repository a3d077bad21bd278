// ReportsProvider: what S3's report configurations and the report worker ask of the installed
// reports capability: whether its service role may do a piece of reporting work. Installed once
// at start (`ReportConfigurations::set_reports_provider`) and shared; implementations are safe
// to call from many threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::s3::reports {

class ReportsProvider {
  public:
    virtual ~ReportsProvider() = default;

    // Nothing when the reports role, acting for "metadata.s3.amazonaws.com", may do `action` on
    // `resource` (`extra`: the version of an object read). Throws the refusal ("AccessDenied"
    // "Reporting worker capability denied", 403, or the role check's own).
    virtual void require_metadata(std::string_view action, std::string_view resource,
                                  const std::optional<std::string>& extra) const = 0;
    // As `require_metadata`, for "s3.amazonaws.com" with an empty condition context.
    virtual void require(std::string_view action, std::string_view resource,
                         const std::optional<std::string>& extra) const = 0;
};

}  // namespace quoravin::services::s3::reports
