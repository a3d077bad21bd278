// ReportsProvider: what S3's report configurations and the report worker ask of the installed
// reports capability: whether its service role may do an item of reporting work, the tables of a
// metadata configuration, and a new snapshot of one of them. Installed once
// at start (`ReportConfigurations::set_reports_provider`) and shared; implementations are safe
// to call from many threads.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3::reports {

class ReportsProvider {
  public:
    virtual ~ReportsProvider() = default;

    // Nothing when the reports role, acting for "metadata.s3.amazonaws.com", may do `action` on
    // `resource` (`extra`: the version of an object read). Throws the refusal ("AccessDenied"
    // "Reporting worker capability denied", 403, or the role check's own).
    virtual void require_metadata(std::string_view action, std::string_view resource,
                                  const std::optional<std::string>& extra) const = 0;
    // One check of `require_metadata`.
    struct Requirement {
        std::string action;
        std::string resource;
        std::optional<std::string> extra;
    };
    // `require_metadata` of each requirement in order, the role's policies read once for all of
    // them; throws the first refusal.
    virtual void require_metadata_each(const std::vector<Requirement>& requirements) const {
        for (const auto& check : requirements) {
            require_metadata(check.action, check.resource, check.extra);
        }
    }
    // As `require_metadata`, for "s3.amazonaws.com" with an empty condition context.
    virtual void require(std::string_view action, std::string_view resource,
                         const std::optional<std::string>& extra) const = 0;
    // Finds or creates the tables of the metadata configuration `configuration` of `generation`
    // ("v1", "v2") of `bucket` in `region` and answers their targets ({"arn", "kind",
    // "source_arn", "tuple"}, journal first). Throws the refusals of the tables' store and of the
    // role; a provider without tables answers "NotImplemented" (501).
    virtual std::vector<nlohmann::json> prepare_metadata(const std::string&, const std::string&,
                                                         const std::string&,
                                                         const nlohmann::json&) const {
        throw metadata_unavailable();
    }
    // Writes `rows` as the whole content of the target's table, marked with `checkpoint`, and
    // answers the table's metadata location afterwards (unchanged when the table holds the
    // checkpoint already). Throws as `prepare_metadata` and the writer's failures.
    virtual std::string project(const std::string&, const nlohmann::json&,
                                const std::vector<nlohmann::json>&, const std::string&) const {
        throw metadata_unavailable();
    }

    // Whether the provider keeps metadata tables (S3 Tables handed it its operations); the
    // metadata and annotation operations answer `metadata_unavailable` otherwise.
    virtual bool metadata_tables() const { return false; }

    // The resource side of the decision on the S3 Tables resource `resource` (the table
    // bucket's and table's policies and tags) for `caller` (the verified ARN, if any), for a
    // request that needs S3 Tables actions (a metadata configuration's creation); none without
    // metadata tables, when the caller's own policies decide alone.
    virtual std::optional<models::authorization::ResourceAuthorization> authorization(
        const std::optional<std::string>&, const std::string&) const {
        return std::nullopt;
    }

    // "NotImplemented" "S3 metadata tables are not supported yet" (501).
    static AwsError metadata_unavailable() {
        return AwsError("NotImplemented", "S3 metadata tables are not supported yet", 501);
    }
};

}  // namespace quoravin::services::s3::reports
