/*
 * Answers RDS query requests by looking up the action in a compile-time table and running its
 * handler. The handlers share one shape: decode the parameters, call the shared Rds service for
 * the region, encode what comes back as the nodes of the result element. Two routes, one for
 * instances and one for the catalog, search the same table and differ in which group of rows they
 * accept. Refusals travel as AwsError exceptions from decoder or service up to respond, where they
 * become error documents.
 */
#include "routes/rds/rds_endpoint.hpp"

#include <string>
#include <utility>

#include "models/error.hpp"
#include "models/operation_table.hpp"
#include "models/unicode_case.hpp"
#include "routes/protocol/query.hpp"
#include "routes/rds/decode.hpp"
#include "routes/rds/encode.hpp"
#include "routes/rds/operations.hpp"
#include "services/rds/catalog.hpp"
#include "services/rds/service.hpp"

namespace quoravin::routes::rds {

namespace {

using models::query::QueryParams;
using models::region::Region;
using services::rds::service::Rds;

// One request as the action handlers read it.
struct Call {
    // These are borrowed references to what dispatch was given, valid while the handler runs; a
    // handler must not keep a Call or hand it to later work.
    const RdsEndpoint& endpoint;
    Rds& rds;
    const Region& region;
    const QueryParams& params;
};

// Which dispatch serves an action: the instances', or the catalog's (snapshots, subnet groups
// and tags).
enum class Group { instances, catalog };
// The default puts a table row that names no terms into the instances' group, so a catalog row has
// to say so.
struct Terms {
    Group group = Group::instances;
};

using Handler = Nodes (*)(const Call& call);
using Operation = models::operation_table::Operation<Handler, Terms>;

// The parameters are decoded as an argument of the service call, so a malformed request throws
// before the service is entered. The other handlers that decode inline rely on the same order.
Nodes create_instance(const Call& call) {
    return one(call.rds.create_instance(call.region, decode::new_instance(call.params)));
}

Nodes describe_instances(const Call& call) {
    return call.endpoint.describe_instances(call.params, call.region);
}

Nodes stop_instance(const Call& call) {
    return one(call.rds.stop_instance(call.region, call.params.required("DBInstanceIdentifier")));
}

Nodes start_instance(const Call& call) {
    return one(call.rds.start_instance(call.region, call.params.required("DBInstanceIdentifier")));
}

Nodes reboot_instance(const Call& call) {
    return one(call.rds.reboot_instance(call.region, call.params.required("DBInstanceIdentifier")));
}

Nodes modify_instance(const Call& call) {
    return one(call.rds.modify_instance(call.region, decode::modification(call.params)));
}

Nodes delete_instance(const Call& call) {
    // Read ahead of the snapshot parameters on purpose of order: a request lacking both the
    // identifier and a valid snapshot combination is refused for the identifier.
    const auto identifier = call.params.required("DBInstanceIdentifier");
    auto final_snapshot = decode::final_snapshot(call.params);
    return one(call.rds.delete_instance(call.region, identifier, std::move(final_snapshot)));
}

// The service returns the record it deleted, so the reply can still show the snapshot.
Nodes delete_snapshot(const Call& call) {
    Nodes out;
    out.push_back(encode::snapshot(
        call.rds.delete_snapshot(call.region, call.params.required("DBSnapshotIdentifier"))));
    return out;
}

Nodes describe_snapshots(const Call& call) {
    Nodes snapshots;
    for (const auto& snapshot :
         call.rds.snapshots(call.region, decode::snapshot_filter(call.params))) {
        snapshots.push_back(encode::snapshot(snapshot));
    }
    Nodes out;
    out.push_back(XmlNode::list("DBSnapshots", "DBSnapshot", std::move(snapshots)));
    return out;
}

Nodes create_subnet_group(const Call& call) {
    Nodes out;
    out.push_back(encode::subnet_group(
        call.rds.create_subnet_group(call.region, decode::subnet_group(call.params))));
    return out;
}

// Names are looked up in lower case, so MyGroup deletes mygroup. A missing group or one still in
// use makes the call throw, and the empty result below is not reached.
Nodes delete_subnet_group(const Call& call) {
    const auto name = models::lower_case(call.params.required("DBSubnetGroupName"));
    call.rds.state().with(call.region, [&](services::rds::state::RegionState& state) {
        services::rds::catalog::drop_group(state, name);
    });
    return {};
}

// One group by its name (lower-cased), or every group of the region in name order.
Nodes describe_subnet_groups(const Call& call) {
    // A parameter that is present but empty still counts as a name and is looked up; it does not
    // fall back to listing the whole region.
    auto name = call.params.get("DBSubnetGroupName");
    if (name) name = models::lower_case(*name);
    // The groups are copied out of the region's state, so encoding below works on its own records
    // and not on references into the map after the callback has ended.
    const auto groups =
        call.rds.state().with(call.region, [&](services::rds::state::RegionState& state) {
            std::vector<models::rds::SubnetGroup> listed;
            if (name) {
                const auto found = state.subnet_groups.find(*name);
                if (found == state.subnet_groups.end()) {
                    throw services::rds::service::subnet_group_not_found(*name);
                }
                listed.push_back(found->second);
            } else {
                for (const auto& [key, group] : state.subnet_groups) listed.push_back(group);
            }
            return listed;
        });
    Nodes encoded;
    for (const auto& group : groups) encoded.push_back(encode::subnet_group(group));
    Nodes out;
    out.push_back(XmlNode::list("DBSubnetGroups", "DBSubnetGroup", std::move(encoded)));
    return out;
}

Nodes add_tags(const Call& call) {
    const auto resource = call.params.required("ResourceName");
    call.rds.add_tags(call.region, resource, decode::tags(call.params));
    // An empty list is a result, not the absence of one: dispatch returns it as a filled optional,
    // so respond writes an empty result element and does not report an unknown action.
    return {};
}

Nodes list_tags(const Call& call) {
    Nodes out;
    out.push_back(
        encode::tag_list(call.rds.tags(call.region, call.params.required("ResourceName"))));
    return out;
}

Nodes remove_tags(const Call& call) {
    const auto resource = call.params.required("ResourceName");
    call.rds.remove_tags(call.region, resource, call.params.list("TagKeys"));
    return {};
}

// Shorthand for the rows below. Inside dispatch the bool parameter of the same name hides it.
constexpr Terms catalog{Group::catalog};

// Each row gives the action's exact name, a flag that is true on the Describe and List rows, the
// handler and, for the catalog, the group.
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"StopDBInstance", false, stop_instance},
    {"StartDBInstance", false, start_instance},
    {"CreateDBInstance", false, create_instance},
    {"ModifyDBInstance", false, modify_instance},
    {"RebootDBInstance", false, reboot_instance},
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
// Ties the table to the published list of names at compile time: an action has to be added to, or
// removed from, both.
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

Nodes one(const models::rds::DbInstance& instance) {
    Nodes out;
    out.push_back(encode::instance(instance));
    return out;
}

RdsEndpoint::RdsEndpoint(std::shared_ptr<services::rds::service::Rds> rds) : rds_(std::move(rds)) {}

AwsResponse RdsEndpoint::respond(AwsRequest request) const {
    // Both callbacks use request by reference; it is this method's own copy and outlives them. The
    // second turns an AwsError thrown anywhere in the first into the error reply.
    return models::endpoint::guarded_answer(
        "RDS request",
        [&] {
            const auto params = protocol::query::form_parameters(request);
            const auto action = params.get("Action");
            if (!action) throw AwsError::missing_parameter("Action");
            // At most one handler runs, since a row belongs to one group. For CreateDBSubnetGroup
            // the first route finds a catalog row and returns none, then the second runs it; an
            // unlisted name gets none from both and is refused.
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
    // An unknown action and one of the other group look alike to the caller: both give none,
    // without running a handler.
    if (operation == nullptr || (operation->terms.group == Group::catalog) != catalog) {
        return std::nullopt;
    }
    return operation->handler(Call{*this, *rds_, region, params});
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
    // The list wrapper is written whether the filter selects none, one or many, so clients find
    // DBInstances in each successful reply.
    Nodes out;
    out.push_back(XmlNode::list("DBInstances", "DBInstance", std::move(instances)));
    return out;
}

}  // namespace quoravin::routes::rds
