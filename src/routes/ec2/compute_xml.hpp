// The XML of EC2's compute records as its query replies show them; for now the key pair item of
// DescribeKeyPairs. Pure functions of the records; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "models/ec2/keys.hpp"
#include "models/tag.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::ec2::compute_xml {

using models::xml::XmlNode;

// "2024-05-01T12:00:00.000Z": the instant's whole second in UTC, the milliseconds always ".000".
std::string whole_second_time(models::date_time::Instant instant);

// `tagSet` holding one `item` {`key`, `value`} per tag, in order.
XmlNode tag_set(const std::vector<models::tag::Tag>& tags);

// One `item`: keyPairId, keyName, keyFingerprint, keyType, publicKey (only with
// `include_public_key`), createTime, tagSet.
XmlNode key_pair_node(const models::ec2::keys::KeyPair& key_pair, bool include_public_key);

}  // namespace quoravin::routes::ec2::compute_xml
