// AskingAdapter: a delivery adapter for tests that records every replication permission asked
// (as "action resource", with " via point" for an access point) and refuses the actions named in
// `refused`; notifications pass. Its record is under a mutex, so the worker may call it.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "services/s3/delivery/adapter.hpp"

namespace quoravin::services::s3::testing {

// The three authorize overrides each build one line of text and pass it to `ask`, which records it
// and then either returns or throws. A test names actions in `refused`, runs the replication, and
// reads the questions back in order with `take`. The principal argument is ignored throughout, so
// neither the record nor a refusal depends on who asks.
class AskingAdapter final : public delivery::DeliveryAdapter {
  public:
    void validate_notification(const models::region::Region&, std::string_view, std::string_view,
                               std::string_view) const override {}
    void authorize_replication(std::string_view, std::string_view action,
                               std::string_view resource) const override {
        ask(std::string(action) + " " + std::string(resource));
    }
    // The version is dropped, so a versioned question reads the same as an unversioned one for
    // that action and resource.
    void authorize_replication_version(std::string_view, std::string_view action,
                                       std::string_view resource,
                                       std::optional<std::string_view>) const override {
        ask(std::string(action) + " " + std::string(resource));
    }
    void authorize_replication_access_point(std::string_view, std::string_view action,
                                            std::string_view resource,
                                            std::optional<std::string_view>,
                                            std::string_view point) const override {
        ask(std::string(action) + " " + std::string(resource) + " via " + std::string(point));
    }
    void notify(const models::region::Region&, std::string_view, std::string_view, std::string_view,
                const nlohmann::json&) const override {}
    void eventbridge(const models::region::Region&, const nlohmann::json&) const override {}

    // Hands over the record and leaves it empty, so a second call returns only what was asked
    // since the first.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(asked_, {});
    }
    // Whole action names, matched exactly. Tests write it without the mutex, so fill it before
    // another thread can ask.
    std::set<std::string> refused;

  private:
    void ask(std::string line) const {
        std::lock_guard lock(mutex_);
        // Copied out before `line` is moved from: "s3:GetObject arn:aws:s3:::b/k" gives
        // "s3:GetObject".
        const auto action = line.substr(0, line.find(' '));
        // Recorded before the check, so a refused question also shows up in `take`.
        asked_.push_back(std::move(line));
        if (refused.contains(action)) {
            throw models::error::AwsError("AccessDenied", "Service role permission denied", 403);
        }
    }
    // Mutable, as is the record, because the adapter's overrides are const yet must append.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> asked_;
};

}  // namespace quoravin::services::s3::testing
