#include "routes/rds/rds_endpoint.hpp"

#include <string>
#include <utility>

#include "models/error.hpp"
#include "models/operation_table.hpp"
#include "routes/protocol/query.hpp"
#include "routes/rds/decode.hpp"
#include "routes/rds/encode.hpp"
#include "routes/rds/operations.hpp"
#include "services/rds/service.hpp"

namespace quoravin::routes::rds {

namespace {

using models::query::QueryParams;
using models::region::Region;
using services::rds::service::Rds;

// One request as the action handlers read it.
struct Call {
    const RdsEndpoint& endpoint;
    Rds& rds;
    const Region& region;
    const QueryParams& params;
    std::string_view action;
};

// Which dispatch serves an action: the instances', or the catalog's (snapshots, subnet groups
// and tags).
enum class Group { instances, catalog };
struct Terms {
    Group group = Group::instances;
};

using Handler = Nodes (*)(const Call& call);
using Operation = models::operation_table::Operation<Handler, Terms>;

// The answer of an action whose parameters read but whose work is not served yet.
[[noreturn]] void not_implemented(std::string_view action) {
    throw AwsError("NotImplemented", std::string(action) + " is not implemented yet", 501);
}

Nodes create_instance(const Call& call) {
    return one(call.rds.create_instance(call.region, decode::new_instance(call.params)));
}

Nodes describe_instances(const Call& call) {
    return call.endpoint.describe_instances(call.params, call.region);
}

// Stop, start and reboot name their instance alone.
Nodes instance_change(const Call& call) {
    call.params.required("DBInstanceIdentifier");
    not_implemented(call.action);
}

Nodes modify_instance(const Call& call) {
    decode::modification(call.params);
    not_implemented(call.action);
}

Nodes delete_instance(const Call& call) {
    call.params.required("DBInstanceIdentifier");
    decode::final_snapshot(call.params);
    not_implemented(call.action);
}

Nodes delete_snapshot(const Call& call) {
    call.params.required("DBSnapshotIdentifier");
    not_implemented(call.action);
}

Nodes describe_snapshots(const Call& call) {
    decode::snapshot_filter(call.params);
    not_implemented(call.action);
}

Nodes create_subnet_group(const Call& call) {
    decode::subnet_group(call.params);
    not_implemented(call.action);
}

Nodes delete_subnet_group(const Call& call) {
    call.params.required("DBSubnetGroupName");
    not_implemented(call.action);
}

Nodes describe_subnet_groups(const Call& call) { not_implemented(call.action); }

Nodes add_tags(const Call& call) {
    call.params.required("ResourceName");
    decode::tags(call.params);
    not_implemented(call.action);
}

Nodes list_tags(const Call& call) {
    call.params.required("ResourceName");
    not_implemented(call.action);
}

Nodes remove_tags(const Call& call) {
    call.params.required("ResourceName");
    call.params.list("TagKeys");
    not_implemented(call.action);
}

constexpr Terms catalog{Group::catalog};

constexpr auto operations_table = models::operation_table::table<Operation>({
    {"StopDBInstance", false, instance_change},
    {"StartDBInstance", false, instance_change},
    {"CreateDBInstance", false, create_instance},
    {"ModifyDBInstance", false, modify_instance},
    {"RebootDBInstance", false, instance_change},
    {"DeleteDBInstance", false, delete_instance},
    {"DescribeDBInstances", true, describe_instances},
    {"DeleteDBSnapshot", false, delete_snapshot, catalog},
    {"AddTagsToResource", false, add_tags, catalog},
    {"CreateDBSubnetGroup", false, create_subnet_group, catalog},
    {"DeleteDBSubnetGroup", false, delete_subnet_group, catalog},
    {"DescribeDBSnapshots", true, describe_snapshots, catalog},
    {"ListTagsForResource", true, list_tags, catalog},
    {"DescribeDBSubnetGroups", true, describe_subnet_groups, catalog},
    {"RemoveTagsFromResource", false, remove_tags, catalog},
});
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

Nodes one(const models::rds::DbInstance& instance) {
    Nodes out;
    out.push_back(encode::instance(instance));
    return out;
}

RdsEndpoint::RdsEndpoint(std::shared_ptr<services::rds::service::Rds> rds) : rds_(std::move(rds)) {}

AwsResponse RdsEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "RDS request",
        [&] {
            const auto params = protocol::query::form_parameters(request);
            const auto action = params.get("Action");
            if (!action) throw AwsError::missing_parameter("Action");
            auto result = route(*action, params, request.region);
            if (!result) result = route_catalog(*action, params, request.region);
            if (!result) throw AwsError::unsupported_operation("rds", *action);
            return reply_.success(*action, request.request_id, std::move(*result));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

std::optional<Nodes> RdsEndpoint::dispatch(bool catalog, std::string_view action,
                                           const QueryParams& params, const Region& region) const {
    const auto* operation = operations_table.find(action);
    if (operation == nullptr || (operation->terms.group == Group::catalog) != catalog) {
        return std::nullopt;
    }
    return operation->handler(Call{*this, *rds_, region, params, action});
}

std::optional<Nodes> RdsEndpoint::route(std::string_view action, const QueryParams& params,
                                        const Region& region) const {
    return dispatch(false, action, params, region);
}

std::optional<Nodes> RdsEndpoint::route_catalog(std::string_view action, const QueryParams& params,
                                                const Region& region) const {
    return dispatch(true, action, params, region);
}

Nodes RdsEndpoint::describe_instances(const QueryParams& params, const Region& region) const {
    const auto filter = decode::instance_filter(params);
    Nodes instances;
    for (const auto& instance : rds_->describe_instances(region, filter)) {
        instances.push_back(encode::instance(instance));
    }
    Nodes out;
    out.push_back(XmlNode::list("DBInstances", "DBInstance", std::move(instances)));
    return out;
}

}  // namespace quoravin::routes::rds
