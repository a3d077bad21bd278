// The rules for setting one topic or subscription attribute, and the effective subscription every
// queued delivery carries. Functions of their arguments; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "services/sns/records.hpp"

namespace quoravin::services::sns {

class Context;

// Sets one topic attribute, `creating` while CreateTopic forms the topic. Throws AwsError.
void topic_attr(Topic& topic, const std::string& name, const std::string& value, bool creating);
// Sets one subscription attribute of a subscription in `region`; a dead-letter queue must be in
// the context's account and region, with queues wired in. Throws AwsError.
void sub_attr(const Context& context, std::string_view region, Subscription& subscription,
              const std::string& name, const std::string& value);

// A copy of `subscription` whose "DeliveryPolicy" is the one governing its deliveries: the
// topic's when the subscription has none or the topic forbids overrides, else its own.
Subscription effective_subscription(const Texts& topic_attrs, const Subscription& subscription);

}  // namespace quoravin::services::sns
