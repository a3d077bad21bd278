// The subscription operations that change the SNS state: Subscribe (with the confirmation an
// HTTP(S) receiver gets through the outbox), ConfirmSubscription, Unsubscribe and
// SetSubscriptionAttributes. They run on the working state under the service's lock and do no
// input or output. Throw AwsError; the caller takes the change back.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "services/sns/change.hpp"
#include "services/sns/requests.hpp"

namespace quoravin::services::sns {

class Context;

nlohmann::json subscribe(const Context& context, Change& change, std::string_view region,
                         const Subscribe& input);
nlohmann::json confirm_subscription(const Context& context, Change& change, std::string_view region,
                                    const ConfirmSubscription& input);
nlohmann::json unsubscribe(const Context& context, Change& change, std::string_view region,
                           const Unsubscribe& input);
nlohmann::json set_subscription_attributes(const Context& context, Change& change,
                                           std::string_view region,
                                           const SetSubscriptionAttributes& input);

// Whether `endpoint` is an absolute URL of the scheme `protocol` ("http" or "https") with a host
// and without user information or a fragment.
bool http_endpoint(std::string_view protocol, std::string_view endpoint);

}  // namespace quoravin::services::sns
