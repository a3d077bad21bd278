// The dashboard operations: PutDashboard (a body the request layer checked, its widgets' messages
// answered before the catalog is touched),
// GetDashboard, ListDashboards and DeleteDashboards. Dashboards are account-wide.
#include <algorithm>

#include "models/cloudwatch/arns.hpp"
#include "models/error.hpp"
#include "services/cloudwatch/alarms/records.hpp"
#include "services/cloudwatch/catalog.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/cloudwatch/paging.hpp"

namespace quoravin::services::cloudwatch {

using models::error::AwsError;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxDashboards = 100;

}  // namespace

// The name, body and tags are dereferenced without a check, so the request layer must have filled
// in all three before this is called.
json CloudWatch::put_dashboard(const PutDashboard& dashboard) {
    const std::string& name = *dashboard.dashboard_name;
    const auto& body = *dashboard.dashboard_body;
    if (!body.messages.empty()) return {{"DashboardValidationMessages", body.messages}};
    catalog_->commit([&](CatalogBook::Change& change, CommitTime now) {
        const auto& stored = change.state().dashboards;
        const auto found = stored.find(name);
        // The quota is checked inside the commit, against the state being changed, and applies to
        // new names only. With 100 stored, a new name throws before anything is put, while an
        // existing one can still be replaced.
        if (found == stored.end() && stored.size() >= kMaxDashboards) {
            throw AwsError::client("LimitExceeded", "Local dashboard quota is 100");
        }
        const json& tags = *dashboard.tags;
        // Size is the length of the text in bytes, not characters, and the text is kept as it was
        // sent.
        json record = {{"DashboardName", name},
                       {"DashboardArn", models::cloudwatch::dashboard_arn(account_, name)},
                       {"DashboardBody", body.text},
                       {"LastModified", now.seconds},
                       {"Size", body.text.size()}};
        if (found == stored.end()) {
            record["_tags"] = tags;
        } else {
            // Replacing a dashboard keeps the tags it already has; tags sent with the request take
            // effect only when the name is new.
            record["_tags"] = member_or_null(*found->second, "_tags");
        }
        change.put(Shelf::dashboards, name, std::make_shared<const json>(std::move(record)));
    });
    return {{"DashboardValidationMessages", json::array()}};
}

json CloudWatch::get_dashboard(const GetDashboard& dashboard) {
    const std::string& name = *dashboard.dashboard_name;
    return catalog_->view([&](const CatalogState& state) {
        const auto found = state.dashboards.find(name);
        if (found == state.dashboards.end()) {
            throw AwsError::client("DashboardNotFoundError", "Dashboard does not exist");
        }
        json out = json::object();
        // LastModified, Size and _tags stay out of this reply; copying named fields keeps internal
        // members from reaching the caller.
        for (const char* field : {"DashboardName", "DashboardArn", "DashboardBody"}) {
            out[field] = member_or_null(*found->second, field);
        }
        return out;
    });
}

json CloudWatch::list_dashboards(const ListDashboards& filters) {
    const auto& prefix = filters.dashboard_name_prefix;
    json entries = catalog_->view([&](const CatalogState& state) {
        json out = json::array();
        // A prefix that is not text matches no dashboard.
        if (prefix.given && !prefix.text) return out;
        const std::string start = prefix.text.value_or("");
        // Names are in sorted order, so those sharing a prefix are adjacent: "d19" starts at the
        // first name not below it and stops at the first that no longer matches. An empty prefix
        // starts at the beginning and matches every name.
        for (auto it = state.dashboards.lower_bound(start);
             it != state.dashboards.end() && it->first.starts_with(start); ++it) {
            json entry = json::object();
            for (const char* field : {"DashboardName", "DashboardArn", "LastModified", "Size"}) {
                entry[field] = member_or_null(*it->second, field);
            }
            out.push_back(std::move(entry));
        }
        return out;
    });
    // Paging works on the finished copy, outside the catalog view.
    return page(filters.page, std::move(entries), "DashboardEntries");
}

json CloudWatch::delete_dashboards(const DeleteDashboards& dashboards) {
    const auto& names = *dashboards.dashboard_names;
    catalog_->commit([&](CatalogBook::Change& change, CommitTime) {
        for (const auto& key : names) {
            // Unknown names are skipped without an error, and a null record removes the entry. All
            // names go through one commit.
            if (change.state().dashboards.contains(key))
                change.put(Shelf::dashboards, key, nullptr);
        }
    });
    return json::object();
}

}  // namespace quoravin::services::cloudwatch
