// The actions of the compute router that wait on the host: launches and starts (the LXD
// preflight), key pairs (the key tool) and console output (the machine's log).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/ec2/catalog.hpp"
#include "models/ec2/instance.hpp"
#include "models/ec2/keys.hpp"
#include "models/error.hpp"
#include "routes/ec2/action_table.hpp"
#include "routes/ec2/compute.hpp"
#include "routes/ec2/compute_xml.hpp"
#include "routes/ec2/operations.hpp"
#include "services/ec2/key_pairs.hpp"

namespace quoravin::routes::ec2::compute {
namespace {

using models::ec2::keys::KeyKind;
using models::xml::XmlNode;
using services::ec2::Ec2;

std::int64_t required_count(const call::Call& call, std::string_view name) {
    const auto count = call.params.integer(name);
    if (!count) throw AwsError::missing_parameter(name);
    return *count;
}

std::vector<XmlNode> run_instances(const Ec2& ec2, const call::Call& call) {
    models::ec2::instance::LaunchRequest request;
    request.image_id = call.required("ImageId");
    request.instance_type = call.get("InstanceType").value_or(
        std::string(models::ec2::catalog::InstanceTypes::default_type));
    request.min_count = required_count(call, "MinCount");
    request.max_count = required_count(call, "MaxCount");
    request.subnet_id = call.get("SubnetId");
    request.availability_zone = call.get("Placement.AvailabilityZone");
    request.security_group_ids = call.list("SecurityGroupId");
    request.security_group_names = call.list("SecurityGroup");
    request.user_data = call.get("UserData");
    request.key_name = call.get("KeyName");
    request.tags = call.tags_for("instance");
    const auto reservation = ec2.machine_parts().instances().launch_with_profile(
        call.region, request, call.get("IamInstanceProfile.Name"),
        call.get("IamInstanceProfile.Arn"));
    return reservation_body(reservation);
}

std::vector<XmlNode> start_instances(const Ec2& ec2, const call::Call& call) {
    return changes(ec2.machine_parts().instances().start(call.region, call.list("InstanceId")));
}

std::vector<XmlNode> get_console_output(const Ec2& ec2, const call::Call& call) {
    const auto instance_id = call.required("InstanceId");
    (void)call.params.boolean("Latest");
    return compute_xml::console_output_body(
        ec2.machine_parts().console_output().tail(call.region, instance_id));
}

std::vector<XmlNode> create_key_pair(const Ec2& ec2, const call::Call& call) {
    const auto name = call.required("KeyName");
    const auto kind = KeyKind::parse(call.get("KeyType").value_or("rsa"));
    if (const auto format = call.get("KeyFormat"); format && *format != "pem") {
        throw AwsError::invalid_parameter("KeyFormat", *format + " is not supported; use pem");
    }
    auto created = ec2.key_pairs().create(call.region, name, kind, call.tags_for("key-pair"));
    const auto& pair = created.key_pair;
    std::vector<XmlNode> body;
    body.push_back(XmlNode::leaf("keyName", pair.key_name));
    body.push_back(XmlNode::leaf("keyFingerprint", pair.fingerprint));
    body.push_back(XmlNode::leaf("keyMaterial", std::move(created.key_material)));
    body.push_back(XmlNode::leaf("keyPairId", pair.key_pair_id));
    body.push_back(compute_xml::tag_set(pair.tags));
    return body;
}

std::vector<XmlNode> import_key_pair(const Ec2& ec2, const call::Call& call) {
    const auto name = call.required("KeyName");
    const auto material = call.required("PublicKeyMaterial");
    const auto pair =
        ec2.key_pairs().import(call.region, name, material, call.tags_for("key-pair"));
    std::vector<XmlNode> body;
    body.push_back(XmlNode::leaf("keyFingerprint", pair.fingerprint));
    body.push_back(XmlNode::leaf("keyName", pair.key_name));
    body.push_back(XmlNode::leaf("keyPairId", pair.key_pair_id));
    body.push_back(compute_xml::tag_set(pair.tags));
    return body;
}

constexpr auto waiting_handlers = models::operation_table::table<action_table::Row>({
    {"RunInstances", false, run_instances},
    {"StartInstances", false, start_instances},
    {"CreateKeyPair", false, create_key_pair},
    {"ImportKeyPair", false, import_key_pair},
    {"GetConsoleOutput", true, get_console_output},
});

static_assert(operations::all_listed(waiting_handlers),
              "every asynchronous compute action is in the EC2 operation list");

}  // namespace

call::Outcome route_async(const Ec2& ec2, std::string_view action, const call::Call& call) {
    return action_table::answer(waiting_handlers, ec2, action, call);
}

}  // namespace quoravin::routes::ec2::compute
