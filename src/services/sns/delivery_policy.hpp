// The delivery policy of HTTP(S) subscriptions: the check of a "DeliveryPolicy" attribute value
// and the retry schedule a queued delivery follows after each failed attempt. Pure functions;
// safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/sns/records.hpp"

namespace quoravin::services::sns {

// Nothing when `value` is a delivery policy document this service accepts; else throws
// AwsError "InvalidParameter" (400) naming the first fault.
void delivery_policy(std::string_view value);

struct RetrySchedule {
    // The attempts the delivery may have in all.
    std::uint64_t limit = 0;
    // Seconds to wait before the next attempt.
    std::uint64_t delay = 0;
};

// The schedule after the attempt `delivery.attempts` counts has failed: HTTP(S) deliveries follow
// the subscription copy's "DeliveryPolicy" (defaults where it says nothing or cannot be read),
// every other protocol a retry each 20 seconds up to 100,015 attempts. Never fails.
RetrySchedule retry(const Delivery& delivery);

}  // namespace quoravin::services::sns
