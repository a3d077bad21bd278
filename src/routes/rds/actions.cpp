#include "routes/rds/actions.hpp"

#include <array>

#include "models/iam/acting.hpp"
#include "models/iam/arns.hpp"
#include "models/unicode_case.hpp"
#include "routes/protocol/query.hpp"
#include "services/rds/service.hpp"

namespace quoravin::routes::rds::actions {

namespace {

namespace kit = routes::actions;

// The actions on one kind of resource (the unused places of the array empty), and the
// parameter that names it.
struct Kind {
    std::string_view kind;
    std::string_view parameter;
    std::array<std::string_view, 7> actions;
};

constexpr std::array<Kind, 3> kinds{{
    {"db",
     "DBInstanceIdentifier",
     {"CreateDBInstance", "ModifyDBInstance", "RebootDBInstance", "DeleteDBInstance",
      "StartDBInstance", "StopDBInstance", "DescribeDBInstances"}},
    {"snapshot", "DBSnapshotIdentifier", {"DeleteDBSnapshot", "DescribeDBSnapshots"}},
    {"subgrp",
     "DBSubnetGroupName",
     {"CreateDBSubnetGroup", "DeleteDBSubnetGroup", "DescribeDBSubnetGroups"}},
}};

constexpr std::array<std::string_view, 3> tag_actions{"AddTagsToResource", "RemoveTagsFromResource",
                                                      "ListTagsForResource"};

const Kind* kind_of(std::string_view action) {
    for (const auto& kind : kinds) {
        for (const auto listed : kind.actions) {
            if (!listed.empty() && listed == action) return &kind;
        }
    }
    return nullptr;
}

// The key under which the service finds what `value` names: so a policy on db:orders also
// governs a call naming "Orders" or the instance's ARN.
std::string key_of(std::string_view kind, std::string_view value) {
    if (kind == "db") return services::rds::service::normalised(value);
    return models::lower_case(value);
}

std::string arn(const kit::Scope& scope, std::string_view kind, std::string_view value) {
    std::string resource(kind);
    resource.append(":").append(key_of(kind, value));
    return scope.arn("rds", resource);
}

// The roles an instance's creation or change hands over: its monitoring role to Enhanced
// Monitoring (the operation's first row), its directory role, which it names, to RDS itself.
void pass_roles(std::string_view action, const models::query::QueryParams& params,
                const std::string& account, Targets& out) {
    namespace acting = models::iam::acting;
    const bool creates = action == "CreateDBInstance";
    constexpr const auto& create_monitoring =
        acting::site("rds", "CreateDBInstance", acting::pass_role_action);
    constexpr const auto& modify_monitoring =
        acting::site("rds", "ModifyDBInstance", acting::pass_role_action);
    constexpr const auto& create_directory = acting::site(
        "rds", "CreateDBInstance", acting::pass_role_action, "rds.amazonaws.com");
    constexpr const auto& modify_directory = acting::site(
        "rds", "ModifyDBInstance", acting::pass_role_action, "rds.amazonaws.com");
    if (auto role = params.get("MonitoringRoleArn")) {
        out.push_back(
            acting::target(creates ? create_monitoring : modify_monitoring, std::move(*role)));
    }
    if (auto name = params.get("DomainIAMRoleName")) {
        out.push_back(acting::target(creates ? create_directory : modify_directory,
                                     models::iam::role_arn(account, "/", *name)));
    }
}

}  // namespace

std::optional<Targets> targets(const AwsRequest& request, const std::string& account) {
    // The parameters as the endpoint reads them.
    const auto params = protocol::query::form_parameters(request);
    const auto action = params.required("Action");
    const kit::Scope scope{request.region.name(), account};
    const std::string iam_action = "rds:" + action;
    for (const auto tagging : tag_actions) {
        if (tagging == action) {
            return Targets{kit::target(iam_action, params.required("ResourceName"))};
        }
    }
    const auto* kind = kind_of(action);
    if (kind == nullptr) return std::nullopt;
    const auto named = params.get(kind->parameter);
    Targets out{kit::target(iam_action, named ? arn(scope, kind->kind, *named) : "*")};
    if (action == "CreateDBInstance") {
        if (const auto group = params.get("DBSubnetGroupName")) {
            out.push_back(kit::target(iam_action, arn(scope, "subgrp", *group)));
        }
    }
    if (action == "CreateDBInstance" || action == "ModifyDBInstance") {
        pass_roles(action, params, account, out);
    } else if (action == "DeleteDBInstance") {
        if (const auto snapshot = params.get("FinalDBSnapshotIdentifier")) {
            out.push_back(kit::target("rds:CreateDBSnapshot", arn(scope, "snapshot", *snapshot)));
        }
    }
    return out;
}

}  // namespace quoravin::routes::rds::actions
