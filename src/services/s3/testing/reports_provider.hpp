// A reports provider for tests: records every check it is asked (action and resource, in
// order) and refuses those whose action is in `refused` with "AccessDenied". For tests only;
// safe to share between the threads of one test.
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
    void require(std::string_view action, std::string_view resource,
                 const std::optional<std::string>&) const override {
        std::lock_guard lock(mutex_);
        asked_.emplace_back(std::string(action), std::string(resource));
        if (refused_.contains(std::string(action))) {
            throw AwsError("AccessDenied", "Reporting worker capability denied", 403);
        }
    }

    void refuse(std::string action) {
        std::lock_guard lock(mutex_);
        refused_.insert(std::move(action));
    }
    void permit(const std::string& action) {
        std::lock_guard lock(mutex_);
        refused_.erase(action);
    }
    std::vector<std::pair<std::string, std::string>> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::string, std::string>> asked_;
    std::set<std::string> refused_;
};

}  // namespace quoravin::services::s3::testing
