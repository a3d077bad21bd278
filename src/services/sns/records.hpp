// The SNS records (models/sns/) under the names the service's code uses: the topic, subscription
// and delivery values, the State of all of them and their JSON forms. Declarations only; nothing
// here holds state.
#pragma once

#include "models/sns/records.hpp"

namespace quoravin::services::sns {

using models::sns::Delivery;
using models::sns::DeliveryPtr;
using models::sns::History;
using models::sns::HistoryPtr;
using models::sns::Lane;
using models::sns::SnapshotError;
using models::sns::State;
using models::sns::Subscription;
using models::sns::SubscriptionPtr;
using models::sns::Texts;
using models::sns::Topic;
using models::sns::TopicPtr;

using models::sns::append_compact;
using models::sns::compact_length;
using models::sns::delivery_from_json;
using models::sns::history_from_json;
using models::sns::history_limit;
using models::sns::lane_count;
using models::sns::lane_of;
using models::sns::state_from_json;
using models::sns::subscription_from_json;
using models::sns::to_json;
using models::sns::topic_from_json;

}  // namespace quoravin::services::sns
