// A reports provider for tests: records every check it is asked (action and resource, in
// order) and refuses those whose action is in `refused` with "AccessDenied"; its metadata
// tables are one target per table asked for (journal, and inventory when enabled), and each
// projection is recorded (kind, row count, checkpoint) and answers a location named after its
// checkpoint; `refuse("project")` refuses projections. For tests only; safe to share between the
// threads of one test.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "services/s3/reports/provider.hpp"

namespace quoravin::services::s3::testing {

class RecordingReports final : public reports::ReportsProvider {
  public:
    void require_metadata(std::string_view action, std::string_view resource,
                          const std::optional<std::string>& extra) const override {
        require(action, resource, extra);
    }
    // Counts each run as one reading of the role.
    void require_metadata_each(const std::vector<Requirement>& requirements) const override {
        {
            std::lock_guard lock(mutex_);
            ++readings_;
        }
        for (const auto& check : requirements) require(check.action, check.resource, check.extra);
    }
    void require(std::string_view action, std::string_view resource,
                 const std::optional<std::string>&) const override {
        std::lock_guard lock(mutex_);
        asked_.emplace_back(std::string(action), std::string(resource));
        if (refused_.contains(std::string(action))) {
            throw AwsError("AccessDenied", "Reporting worker capability denied", 403);
        }
    }

    bool metadata_tables() const override { return true; }
    std::vector<nlohmann::json> prepare_metadata(
        const std::string&, const std::string& bucket, const std::string& generation,
        const nlohmann::json& configuration) const override {
        require("prepare_metadata", bucket, std::nullopt);
        std::vector<nlohmann::json> targets;
        const auto target = [&](std::string kind) {
            return nlohmann::json{{"arn", "arn:table/" + kind},
                                  {"kind", kind},
                                  {"source_arn", "arn:aws:s3:::" + bucket},
                                  {"tuple", {{"name", kind}}}};
        };
        targets.push_back(target("journal"));
        const auto inventory = configuration.find("InventoryTableConfiguration");
        if (generation == "v2" && inventory != configuration.end() &&
            inventory->value("ConfigurationState", "") == "ENABLED") {
            targets.push_back(target("inventory"));
        }
        return targets;
    }
    std::string project(const std::string&, const nlohmann::json& target,
                        const std::vector<nlohmann::json>& rows,
                        const std::string& checkpoint) const override {
        require("project", target.value("kind", ""), std::nullopt);
        std::lock_guard lock(mutex_);
        projected_.push_back(
            {{"checkpoint", checkpoint}, {"kind", target.value("kind", "")}, {"rows", rows}});
        return "s3://tables/" + checkpoint;
    }
    std::vector<nlohmann::json> projected() const {
        std::lock_guard lock(mutex_);
        return projected_;
    }

    void refuse(std::string action) {
        std::lock_guard lock(mutex_);
        refused_.insert(std::move(action));
    }
    void permit(const std::string& action) {
        std::lock_guard lock(mutex_);
        refused_.erase(action);
    }
    // How many runs of checks read the role (`require_metadata_each`).
    std::size_t readings() const {
        std::lock_guard lock(mutex_);
        return readings_;
    }
    std::vector<std::pair<std::string, std::string>> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::string, std::string>> asked_;
    mutable std::vector<nlohmann::json> projected_;
    mutable std::size_t readings_ = 0;
    std::set<std::string> refused_;
};

}  // namespace quoravin::services::s3::testing
