#include "routes/logs/actions.hpp"

#include <algorithm>
#include <array>

#include "models/iam/acting.hpp"

namespace quoravin::routes::logs::actions {

using routes::actions::add_passed_role;
using routes::actions::same;
using routes::actions::target;

namespace {

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view operation) {
    return std::find(names.begin(), names.end(), operation) != names.end();
}

constexpr std::array<std::string_view, 22> log_group_operations{
    "AssociateKmsKey",        "CreateExportTask",          "CreateLogGroup",
    "DeleteLogGroup",         "DeleteMetricFilter",        "DeleteRetentionPolicy",
    "DeleteSubscriptionFilter", "DescribeLogStreams",      "DescribeMetricFilters",
    "DescribeSubscriptionFilters", "DisassociateKmsKey",   "FilterLogEvents",
    "GetLogGroupFields",      "ListTagsLogGroup",          "PutDataProtectionPolicy",
    "PutMetricFilter",        "PutRetentionPolicy",        "PutSubscriptionFilter",
    "TagLogGroup",            "UntagLogGroup",             "UpdateLogGroup",
    "PutLogGroupDeletionProtection"};
constexpr std::array<std::string_view, 4> log_stream_operations{"CreateLogStream", "DeleteLogStream",
                                                            "GetLogEvents", "PutLogEvents"};
constexpr std::array<std::string_view, 3> log_tag_operations{"TagResource", "UntagResource",
                                                         "ListTagsForResource"};
constexpr std::array<std::string_view, 11> log_account_operations{
    "CancelExportTask", "DeleteResourcePolicy",     "DescribeExportTasks", "DescribeLogGroups",
    "DescribeQueries",  "DescribeResourcePolicies", "GetLogRecord",        "GetQueryResults",
    "PutResourcePolicy", "StopQuery",               "TestMetricFilter"};

}  // namespace

std::string group_name(const Input& input) {
    if (auto name = input.text("logGroupName")) return *name;
    if (auto identifier = input.text("logGroupIdentifier")) return *identifier;
    return input.required("logGroupName");
}

std::string group(const Scope& scope, std::string_view name_or_arn) {
    if (name_or_arn.size() > 3 && name_or_arn.starts_with("arn:")) {
        while (name_or_arn.ends_with(":*")) name_or_arn.remove_suffix(2);
        return std::string(name_or_arn);
    }
    return scope.arn("logs", "log-group:" + std::string(name_or_arn));
}

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    if (among(log_group_operations, operation)) {
        auto out = same("logs", operation, group(scope, group_name(input)) + ":*");
        if (operation == "PutSubscriptionFilter") {
            namespace acting = models::iam::acting;
            add_passed_role(
                out, acting::site("logs", "PutSubscriptionFilter", acting::pass_role_action),
                input, "roleArn");
        }
        return out;
    }
    if (among(log_stream_operations, operation)) {
        const auto stream = input.required("logStreamName");
        return same("logs", operation,
                    group(scope, group_name(input)) + ":log-stream:" + stream);
    }
    if (among(log_tag_operations, operation)) {
        return same("logs", operation, input.required("resourceArn"));
    }
    if (among(log_account_operations, operation)) return same("logs", operation, "*");
    if (operation == "StartQuery") {
        Targets out;
        if (const auto names = input.object().find("logGroupNames");
            names != input.object().end() && names->is_array()) {
            for (const auto& name : *names) {
                if (name.is_string()) {
                    out.push_back(target("logs:StartQuery",
                                         group(scope, name.get<std::string>()) + ":*"));
                }
            }
        }
        auto single = input.text("logGroupName");
        if (!single) single = input.text("logGroupIdentifier");
        if (single) out.push_back(target("logs:StartQuery", group(scope, *single) + ":*"));
        return out;
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::logs::actions
