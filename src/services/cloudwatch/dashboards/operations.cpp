// The dashboard operations: PutDashboard (a body checked before the catalog is touched),
// GetDashboard, ListDashboards and DeleteDashboards. Dashboards are account-wide.
#include <algorithm>

#include "models/cloudwatch/arns.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/cloudwatch/alarms/records.hpp"
#include "services/cloudwatch/catalog.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/dashboards/validation.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/cloudwatch/paging.hpp"

namespace quoravin::services::cloudwatch {

using models::error::AwsError;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxDashboardName = 255;
constexpr std::size_t kMaxBody = 1048576;
constexpr std::size_t kMaxDashboards = 100;
constexpr std::size_t kMaxDeleted = 100;
constexpr std::size_t kDashboardPage = 1000;

std::string dashboard_name(const json& input) {
    std::string name = string(input, "DashboardName", kMaxDashboardName);
    const bool valid = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
    if (!valid) throw invalid_value("Invalid DashboardName");
    return name;
}

json put_dashboard(Catalog& catalog, std::string_view account, const json& input) {
    const std::string name = dashboard_name(input);
    const std::string_view body = text(input, "DashboardBody");
    if (body.size() > kMaxBody) throw invalid_value("DashboardBody exceeds 1 MiB");
    json parsed;
    try {
        // The reader's nesting bound applies: a body nested deeper is not JSON to us.
        parsed = models::json::parse(body);
    } catch (const std::exception&) {
        throw invalid_value("DashboardBody must be JSON");
    }
    json messages = dashboards::validate_dashboard(parsed);
    if (!messages.empty()) return {{"DashboardValidationMessages", std::move(messages)}};
    catalog.commit([&](CatalogBook::Change& change, CommitTime now) {
        const auto& stored = change.state().dashboards;
        const auto found = stored.find(name);
        if (found == stored.end() && stored.size() >= kMaxDashboards) {
            throw AwsError::client("LimitExceeded", "Local dashboard quota is 100");
        }
        const json tags = alarms::validated_tags(member(input, "Tags"));
        json record = {{"DashboardName", name},
                       {"DashboardArn", models::cloudwatch::dashboard_arn(account, name)},
                       {"DashboardBody", body},
                       {"LastModified", now.seconds},
                       {"Size", body.size()}};
        if (found == stored.end()) {
            record["_tags"] = tags;
        } else {
            record["_tags"] = member_or_null(*found->second, "_tags");
        }
        change.put(Shelf::dashboards, name, std::make_shared<const json>(std::move(record)));
    });
    return {{"DashboardValidationMessages", json::array()}};
}

json get_dashboard(Catalog& catalog, const json& input) {
    const std::string name(text(input, "DashboardName"));
    return catalog.view([&](const CatalogState& state) {
        const auto found = state.dashboards.find(name);
        if (found == state.dashboards.end()) {
            throw AwsError::client("DashboardNotFoundError", "Dashboard does not exist");
        }
        json out = json::object();
        for (const char* field : {"DashboardName", "DashboardArn", "DashboardBody"}) {
            out[field] = member_or_null(*found->second, field);
        }
        return out;
    });
}

json list_dashboards(Catalog& catalog, const json& input) {
    const json* prefix = member(input, "DashboardNamePrefix");
    json entries = catalog.view([&](const CatalogState& state) {
        json out = json::array();
        // A prefix that is not text matches no dashboard.
        if (prefix != nullptr && !prefix->is_string()) return out;
        const std::string start = prefix == nullptr ? std::string() : prefix->get<std::string>();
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
    return page(input, std::move(entries), "DashboardEntries", kDashboardPage);
}

json delete_dashboards(Catalog& catalog, const json& input) {
    const json& names = array(input, "DashboardNames");
    if (names.empty() || !text_list(names, kMaxDeleted)) throw invalid_value("DashboardNames");
    catalog.commit([&](CatalogBook::Change& change, CommitTime) {
        for (const json& name : names) {
            const auto& key = name.get_ref<const std::string&>();
            if (change.state().dashboards.contains(key))
                change.put(Shelf::dashboards, key, nullptr);
        }
    });
    return json::object();
}

}  // namespace

json CloudWatch::dashboard_request(std::string_view operation, const json& input) {
    if (operation == "PutDashboard") return put_dashboard(*catalog_, account_, input);
    if (operation == "GetDashboard") return get_dashboard(*catalog_, input);
    if (operation == "ListDashboards") return list_dashboards(*catalog_, input);
    return delete_dashboards(*catalog_, input);
}

}  // namespace quoravin::services::cloudwatch
