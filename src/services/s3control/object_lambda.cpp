/*
 * Serves the Object Lambda access point operations as short steps over the shared access point
 * helpers: a point is located in a snapshot, then read, rewritten or removed under the key that
 * lookup found. A configuration passes through Brokers before it reaches a record, so a create or
 * replacement that the adapter refuses stores nothing. The policy operations share one path,
 * policy_of, and differ in their verb and in whether the point's ARN is read from its record
 * first.
 */
#include "services/s3control/object_lambda.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "models/error.hpp"
#include "models/s3control/arns.hpp"
#include "services/s3control/access_points.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/members.hpp"

namespace quoravin::services::s3control {

using json = nlohmann::json;

namespace object_lambda {

// A check that has already copied the old pointer still finishes with the old adapter; later
// checks see the new one.
void Brokers::set_adapter(std::shared_ptr<const ObjectLambdaAdapter> adapter) {
    const std::lock_guard lock(mutex_);
    adapter_ = std::move(adapter);
}

void Brokers::validate_configuration(const json& configuration, const std::string& region) const {
    std::shared_ptr<const ObjectLambdaAdapter> adapter;
    {
        const std::lock_guard lock(mutex_);
        // The copy shares ownership, so the adapter stays alive even if set_adapter replaces it
        // before the check below has run.
        adapter = adapter_;
    }
    // Tested before the configuration is read: without an adapter, even a configuration with no
    // supporting access point is answered with the 501.
    if (!adapter) {
        throw AwsError("NotImplemented", "Object Lambda response broker is not configured", 501);
    }
    // A null configuration, a missing member and an empty string all end here, before any lookup.
    const auto supporting = text(configuration, "SupportingAccessPoint");
    // Only general-purpose access points of the region support one; the snapshot is read
    // without the engine's lock, and the adapter is asked with no lock held.
    access_points::locate(*state_.snapshot(), supporting, false, region);
    adapter->validate_configuration(configuration);
}

}  // namespace object_lambda

namespace object_lambda {

namespace {

using access_points::Member;
using access_points::ObjectLambdaAccessPointRecord;
using access_points::PolicyVerb;

// The order decides which refusal a caller sees: the shared members first, then the configuration,
// and the write last. The alias id is drawn only once the configuration has been accepted.
json create(ControlComponents& control, const CreateAccessPointForObjectLambda& input,
            const std::string& region) {
    const auto& name = *input.name;
    ObjectLambdaAccessPointRecord point;
    // Assigns just the PointMembers part of the record; ARN, alias and configuration are set after
    // the checks.
    static_cast<models::s3control::PointMembers&>(point) =
        access_points::new_record(control, name, input.vpc_configuration, region);
    const auto& configuration = input.configuration;
    control.object_lambda().validate_configuration(configuration, region);
    auto uuid = control.ids().uuid();
    // Without dashes the uuid is 32 hex digits, so "olap" gets the alias "olap-", those 32 digits,
    // then "--ol-s3".
    std::erase(uuid, '-');
    const auto arn =
        models::s3control::object_lambda_access_point_arn(region, control.account(), name);
    const json alias{{"Value", name + "-" + uuid + "--ol-s3"}, {"Status", "READY"}};
    point.arn = arn;
    point.alias = alias;
    point.configuration = configuration;
    json reply{{"ObjectLambdaAccessPointArn", arn}, {"Alias", alias}};
    // The key, such as "us-east-1/olap", lets a name be used once in each region, and the separate
    // member lets an ordinary access point carry the same name.
    return access_points::insert(control, Member::object_lambda, region + "/" + name,
                                 point.to_json(), std::move(reply));
}

// The Object Lambda access point `name` names in `region`.
access_points::Located named_point(const ControlComponents& control, const Text& name,
                                   const std::string& region) {
    // `true` selects Object Lambda points, the reverse of the lookup in validate_configuration, so
    // an ordinary access point's ARN finds nothing here.
    return access_points::locate(*control.snapshot(), *name, true, region);
}

// A policy operation on the point `name` names; `policy` only for put.
json policy_of(ControlComponents& control, const Text& name, const std::string& region,
               PolicyVerb verb, bool changes, const Text* policy = nullptr) {
    const auto found = named_point(control, name, region);
    // Put and delete take the ARN from the typed record; the two reads pass an empty one and leave
    // the record unparsed at this step.
    const auto arn =
        changes ? access_points::point_of<ObjectLambdaAccessPointRecord>(found).arn : std::string();
    return access_points::policy_operation(control, Member::object_lambda, found, arn, verb,
                                           policy);
}

}  // namespace

json list_access_points(ControlComponents& control, const ListAccessPointsForObjectLambda& input,
                        const std::string& region) {
    return access_points::listing(control, input.page, std::nullopt, region, true);
}

json create_access_point(ControlComponents& control, const CreateAccessPointForObjectLambda& input,
                         const std::string& region) {
    return create(control, input, region);
}

json get_access_point(ControlComponents& control, const GetAccessPointForObjectLambda& input,
                      const std::string& region) {
    return access_points::point_of<ObjectLambdaAccessPointRecord>(
               named_point(control, input.name, region))
        .to_json();
}

json get_configuration(ControlComponents& control,
                       const GetAccessPointConfigurationForObjectLambda& input,
                       const std::string& region) {
    const auto point =
        ObjectLambdaAccessPointRecord::from_json(*named_point(control, input.name, region).record);
    // A record that from_json cannot read yields a null "Configuration" here, not an error.
    return {{"Configuration", point ? point->configuration : json()}};
}

json get_policy(ControlComponents& control, const GetAccessPointPolicyForObjectLambda& input,
                const std::string& region) {
    return policy_of(control, input.name, region, PolicyVerb::get, false);
}

json get_policy_status(ControlComponents& control,
                       const GetAccessPointPolicyStatusForObjectLambda& input,
                       const std::string& region) {
    return policy_of(control, input.name, region, PolicyVerb::status, false);
}

json put_configuration(ControlComponents& control,
                       const PutAccessPointConfigurationForObjectLambda& input,
                       const std::string& region) {
    const auto found = named_point(control, input.name, region);
    const auto& configuration = input.configuration;
    // The point is located first, so an unknown name is refused before the adapter is asked.
    control.object_lambda().validate_configuration(configuration, region);
    // The result is unused: running it ahead of the rewrite means that a record it refuses is left
    // as it was.
    access_points::point_of<ObjectLambdaAccessPointRecord>(found);
    access_points::rewrite(control, found.key, [&](ObjectLambdaAccessPointRecord& updated) {
        // Changes the configuration alone, so the alias given at creation survives a replacement.
        updated.configuration = configuration;
    });
    return json::object();
}

json delete_access_point(ControlComponents& control, const DeleteAccessPointForObjectLambda& input,
                         const std::string& region) {
    const auto found = named_point(control, input.name, region);
    // Any record that names its ARN is deleted: "Missing ObjectLambdaAccessPointArn" without one.
    text(*found.record, "ObjectLambdaAccessPointArn");
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        // A null value removes the record under the key; the supporting access point is not
        // touched.
        change.put(Member::object_lambda, found.key, nullptr);
        return json::object();
    });
}

json put_policy(ControlComponents& control, const PutAccessPointPolicyForObjectLambda& input,
                const std::string& region) {
    // The policy travels by pointer because the other verbs have none and leave it null.
    return policy_of(control, input.name, region, PolicyVerb::put, true, &input.policy);
}

json delete_policy(ControlComponents& control, const DeleteAccessPointPolicyForObjectLambda& input,
                   const std::string& region) {
    return policy_of(control, input.name, region, PolicyVerb::remove, true);
}

}  // namespace object_lambda

}  // namespace quoravin::services::s3control
