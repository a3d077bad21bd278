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

void Brokers::set_adapter(std::shared_ptr<const ObjectLambdaAdapter> adapter) {
    const std::lock_guard lock(mutex_);
    adapter_ = std::move(adapter);
}

void Brokers::validate_configuration(const json& configuration, const std::string& region) const {
    std::shared_ptr<const ObjectLambdaAdapter> adapter;
    {
        const std::lock_guard lock(mutex_);
        adapter = adapter_;
    }
    if (!adapter) {
        throw AwsError("NotImplemented", "Object Lambda response broker is not configured", 501);
    }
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

json configuration_of(const json& input) {
    const json* found = members_of(input).find("Configuration");
    return found == nullptr ? json() : *found;
}

json create(ControlComponents& control, const std::string& name, const json& input,
            const std::string& region) {
    ObjectLambdaAccessPointRecord point;
    static_cast<models::s3control::PointMembers&>(point) =
        access_points::new_record(control, name, input, region);
    const auto configuration = configuration_of(input);
    control.object_lambda().validate_configuration(configuration, region);
    auto uuid = control.ids().uuid();
    std::erase(uuid, '-');
    const auto arn =
        models::s3control::object_lambda_access_point_arn(region, control.account(), name);
    const json alias{{"Value", name + "-" + uuid + "--ol-s3"}, {"Status", "READY"}};
    point.arn = arn;
    point.alias = alias;
    point.configuration = configuration;
    json reply{{"ObjectLambdaAccessPointArn", arn}, {"Alias", alias}};
    return access_points::insert(control, Member::object_lambda, region + "/" + name,
                                 point.to_json(), std::move(reply));
}

// The Object Lambda access point the input's "Name" names in the call's region.
access_points::Located named_point(const Call& call) {
    return access_points::locate(*call.control.snapshot(), text(call.input, "Name"), true,
                                 call.region);
}

json policy_of(const Call& call, PolicyVerb verb, bool changes) {
    const auto found = named_point(call);
    const auto arn =
        changes ? access_points::point_of<ObjectLambdaAccessPointRecord>(found).arn : std::string();
    return access_points::policy_operation(call.control, Member::object_lambda, found, arn, verb,
                                           call.input);
}

}  // namespace

json list_access_points(const Call& call) {
    return access_points::listing(call.control, call.input, call.region, true);
}

json create_access_point(const Call& call) {
    return create(call.control, text(call.input, "Name"), call.input, call.region);
}

json get_access_point(const Call& call) {
    return access_points::point_of<ObjectLambdaAccessPointRecord>(named_point(call)).to_json();
}

json get_configuration(const Call& call) {
    const auto point = ObjectLambdaAccessPointRecord::from_json(*named_point(call).record);
    return {{"Configuration", point ? point->configuration : json()}};
}

json get_policy(const Call& call) { return policy_of(call, PolicyVerb::get, false); }

json get_policy_status(const Call& call) { return policy_of(call, PolicyVerb::status, false); }

json put_configuration(const Call& call) {
    const auto found = named_point(call);
    const auto configuration = configuration_of(call.input);
    call.control.object_lambda().validate_configuration(configuration, call.region);
    access_points::point_of<ObjectLambdaAccessPointRecord>(found);
    access_points::rewrite(call.control, found.key, [&](ObjectLambdaAccessPointRecord& updated) {
        updated.configuration = configuration;
    });
    return json::object();
}

json delete_access_point(const Call& call) {
    const auto found = named_point(call);
    // Any record that names its ARN is deleted: "Missing ObjectLambdaAccessPointArn" without one.
    text(*found.record, "ObjectLambdaAccessPointArn");
    return call.control.transact([&](ControlComponents::Transaction& change, const Book&) {
        change.put(Member::object_lambda, found.key, nullptr);
        return json::object();
    });
}

json put_policy(const Call& call) { return policy_of(call, PolicyVerb::put, true); }

json delete_policy(const Call& call) { return policy_of(call, PolicyVerb::remove, true); }

}  // namespace object_lambda

}  // namespace quoravin::services::s3control
