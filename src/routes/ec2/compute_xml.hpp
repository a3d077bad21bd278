// The XML of EC2's compute records as its query replies show them: instances, reservations,
// state changes, images, instance types, key pairs and console output. Pure functions of the
// records; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/ec2/catalog.hpp"
#include "models/ec2/instance.hpp"
#include "models/ec2/keys.hpp"
#include "models/tag.hpp"
#include "models/xml.hpp"
#include "services/ec2/console_output.hpp"

namespace quoravin::routes::ec2::compute_xml {

using models::xml::XmlNode;

// "2024-05-01T12:00:00.000Z": the instant's whole second in UTC, the milliseconds always ".000".
std::string whole_second_time(models::date_time::Instant instant);

// "2024-05-01T12:00:00.250Z": the instant in UTC with its milliseconds, always three digits.
std::string millisecond_time(models::date_time::Instant instant);

// `tagSet` holding one `item` {`key`, `value`} per tag, in order.
XmlNode tag_set(const std::vector<models::tag::Tag>& tags);

// One `item`: keyPairId, keyName, keyFingerprint, keyType, publicKey (only with
// `include_public_key`), createTime, tagSet.
XmlNode key_pair_node(const models::ec2::keys::KeyPair& key_pair, bool include_public_key);

// `name` { `code`, `name` } of a state: instanceState, currentState, previousState.
XmlNode state_node(std::string name, models::ec2::instance::InstanceState state);

// One `item` in the order DescribeInstances writes an instance; keyName, privateIpAddress,
// reason with stateReason and iamInstanceProfile only when the instance has them.
XmlNode instance_node(const models::ec2::instance::Instance& instance);

// One `item`: reservationId, ownerId, an empty groupSet, instancesSet.
XmlNode reservation_node(std::string_view reservation_id, std::string_view owner_id,
                         const std::vector<models::ec2::instance::Instance>& instances);

// One `item`: instanceId, currentState, previousState.
XmlNode state_change_node(const models::ec2::instance::StateChange& change);

// One `item` of DescribeImages, owned by `owner_id`.
XmlNode image_node(const models::ec2::catalog::MachineImage& image, std::string_view owner_id);

// One `item` of DescribeInstanceTypes: instanceType, vCpuInfo, memoryInfo.
XmlNode instance_type_node(std::string_view name, const models::ec2::instance::InstanceSize& size);

// GetConsoleOutput's body: instanceId, timestamp, and output in base64 when there is output.
std::vector<XmlNode> console_output_body(const services::ec2::console_output::ConsoleText& text);

}  // namespace quoravin::routes::ec2::compute_xml
