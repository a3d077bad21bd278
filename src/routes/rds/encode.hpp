// The XML elements of RDS replies, as AWS clients parse them: exact names, order and fixed
// texts. Pure functions of one record; they never fail and read nothing else. The master
// password is never among what they write.
#pragma once

#include <vector>

#include "models/rds/records.hpp"
#include "models/tag.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::rds::encode {

// `DBInstance`.
XmlNode instance(const models::rds::DbInstance& instance);
// `DBSubnetGroup`.
XmlNode subnet_group(const models::rds::SubnetGroup& group);
// `DBSnapshot`.
XmlNode snapshot(const models::rds::DbSnapshot& snapshot);
// `TagList`, one `Tag` (Key, Value) per tag in order; empty for no tags.
XmlNode tag_list(const std::vector<models::tag::Tag>& tags);

}  // namespace quoravin::routes::rds::encode
