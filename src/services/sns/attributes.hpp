// The reader of JSON-valued SNS attributes and the effective subscription every queued delivery
// carries. (The rules for setting one attribute are Sns::topic_attr and sub_attr.) Pure
// functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "services/sns/records.hpp"

namespace quoravin::services::sns {

// One complete JSON value read with the system's reader and its nesting bound; otherwise
// "InvalidParameter" "<name> must be valid JSON".
nlohmann::json parse(std::string_view text, std::string_view name);

// A copy of `subscription` whose "DeliveryPolicy" is the one governing its deliveries: the
// topic's when the subscription has none or the topic forbids overrides, else its own.
Subscription effective_subscription(const Texts& topic_attrs, const Subscription& subscription);

}  // namespace quoravin::services::sns
