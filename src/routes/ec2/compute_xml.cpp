#include "routes/ec2/compute_xml.hpp"

#include <chrono>
#include <cstdio>

#include "models/base64.hpp"
#include "routes/ec2/call.hpp"

namespace quoravin::routes::ec2::compute_xml {

std::string whole_second_time(models::date_time::Instant instant) {
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
    auto text = models::date_time::rfc3339_second(seconds);
    // "…:SSZ" becomes "…:SS.000Z".
    text.insert(text.size() - 1, ".000");
    return text;
}

std::string millisecond_time(models::date_time::Instant instant) {
    const auto millis =
        std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
    auto seconds = millis / 1000;
    auto rest = millis % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    auto text = models::date_time::rfc3339_second(seconds);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(rest));
    text.insert(text.size() - 1, fraction);
    return text;
}

XmlNode tag_set(const std::vector<models::tag::Tag>& tags) {
    return call::item_set("tagSet", tags, [](const models::tag::Tag& tag) {
        return XmlNode("item").text("key", tag.key).text("value", tag.value);
    });
}

XmlNode key_pair_node(const models::ec2::keys::KeyPair& key_pair, bool include_public_key) {
    XmlNode item = XmlNode("item")
                       .text("keyPairId", key_pair.key_pair_id)
                       .text("keyName", key_pair.key_name)
                       .text("keyFingerprint", key_pair.fingerprint)
                       .text("keyType", key_pair.key_type.text());
    if (include_public_key) item.add_text("publicKey", key_pair.public_key);
    item.add_text("createTime", whole_second_time(key_pair.create_time));
    item.add_child(tag_set(key_pair.tags));
    return item;
}

using models::ec2::instance::Instance;
using models::ec2::instance::InstanceState;

XmlNode state_node(std::string name, InstanceState state) {
    return XmlNode(std::move(name))
        .text("code", models::ec2::instance::state_code(state))
        .text("name", models::ec2::instance::state_name(state));
}

XmlNode instance_node(const Instance& instance) {
    XmlNode item = XmlNode("item")
                       .text("instanceId", instance.id)
                       .text("imageId", instance.image_id)
                       .child(state_node("instanceState", instance.state));
    if (instance.key_name) item.add_text("keyName", *instance.key_name);
    item.add_text("amiLaunchIndex", instance.launch_index);
    item.add_text("instanceType", instance.instance_type);
    item.add_text("launchTime", whole_second_time(instance.launch_time));
    item.add_child(XmlNode("placement")
                       .text("availabilityZone", instance.availability_zone)
                       .text("tenancy", "default"));
    item.add_child(XmlNode("monitoring").text("state", "disabled"));
    item.add_text("subnetId", instance.subnet_id);
    item.add_text("vpcId", instance.vpc_id);
    if (instance.private_ip_address) item.add_text("privateIpAddress", *instance.private_ip_address);
    item.add_child(call::item_set("groupSet", instance.groups, [](const auto& group) {
        return XmlNode("item").text("groupId", group.first).text("groupName", group.second);
    }));
    if (instance.state_reason) {
        item.add_text("reason", instance.state_reason->message);
        item.add_child(XmlNode("stateReason")
                           .text("code", instance.state_reason->code)
                           .text("message", instance.state_reason->message));
    }
    if (instance.iam_instance_profile) {
        item.add_child(XmlNode("iamInstanceProfile")
                           .text("arn", instance.iam_instance_profile->arn)
                           .text("id", instance.iam_instance_profile->id));
    }
    item.add_text("architecture", instance.architecture);
    item.add_text("rootDeviceType", "ebs");
    item.add_text("rootDeviceName", "/dev/sda1");
    item.add_text("virtualizationType", "hvm");
    item.add_text("hypervisor", "xen");
    item.add_child(tag_set(instance.tags));
    return item;
}

XmlNode reservation_node(std::string_view reservation_id, std::string_view owner_id,
                         const std::vector<Instance>& instances) {
    return XmlNode("item")
        .text("reservationId", reservation_id)
        .text("ownerId", owner_id)
        .child(XmlNode("groupSet"))
        .child(call::item_set("instancesSet", instances, instance_node));
}

XmlNode state_change_node(const models::ec2::instance::StateChange& change) {
    return XmlNode("item")
        .text("instanceId", change.instance_id)
        .child(state_node("currentState", change.current))
        .child(state_node("previousState", change.previous));
}

XmlNode image_node(const models::ec2::catalog::MachineImage& image, std::string_view owner_id) {
    return XmlNode("item")
        .text("imageId", image.image_id)
        .text("imageLocation", "lxd/" + image.name)
        .text("imageState", "available")
        .text("imageOwnerId", owner_id)
        .text("isPublic", false)
        .text("architecture", image.architecture)
        .text("imageType", "machine")
        .text("name", image.name)
        .text("description", "LXD image " + image.name)
        .text("platformDetails", "Linux/UNIX")
        .text("rootDeviceType", "ebs")
        .text("rootDeviceName", "/dev/sda1")
        .text("virtualizationType", "hvm")
        .text("hypervisor", "xen")
        .child(XmlNode("blockDeviceMapping"))
        .child(XmlNode("tagSet"));
}

XmlNode instance_type_node(std::string_view name, const models::ec2::instance::InstanceSize& size) {
    return XmlNode("item")
        .text("instanceType", name)
        .child(XmlNode("vCpuInfo").text("defaultVCpus", size.vcpus))
        .child(XmlNode("memoryInfo").text("sizeInMiB", size.memory_mib));
}

std::vector<XmlNode> console_output_body(const services::ec2::console_output::ConsoleText& text) {
    std::vector<XmlNode> body;
    body.push_back(XmlNode::leaf("instanceId", text.instance_id));
    body.push_back(XmlNode::leaf("timestamp", millisecond_time(text.timestamp)));
    if (text.output) body.push_back(XmlNode::leaf("output", models::base64::encode(*text.output)));
    return body;
}

}  // namespace quoravin::routes::ec2::compute_xml
