// Publishing: the checks of one Publish input, FIFO deduplication and sequence numbers, and the
// fan-out of the message into one outbox delivery per receiving subscription. `enqueue` runs on
// the working state under the service's lock and does no input or output; the filter policies
// are tested before, off the lock (`screen`); the delivery pass sends later.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/sns/change.hpp"
#include "services/sns/requests.hpp"

namespace quoravin::services::sns {

class Context;

inline constexpr std::uint64_t message_limit = 262144;

// Whether one publication entry passes the filter policy of each subscription record screened,
// keyed by the record itself: a subscription changed since is another record and has no
// verdict. Holds the records, so that no other one takes an address it names. Built by one
// thread, then only read.
class Verdicts {
  public:
    void add(SubscriptionPtr subscription, bool passes);
    std::optional<bool> find(const Subscription& subscription) const;

  private:
    std::vector<SubscriptionPtr> held_;
    std::unordered_map<const Subscription*, bool> verdicts_;
};

// The verdicts of a Publish (one entry) or a PublishBatch (one per entry, in order); an entry
// that would be refused has none. When `strict`, `enqueue` meeting a filtered subscription
// without a verdict throws Unscreened rather than test its policy under the lock.
struct Screening {
    std::vector<Verdicts> entries;
    bool strict = true;
};
struct Unscreened {};

// The verdicts of the Publish or PublishBatch `request` for `subscriptions`, the confirmed ones
// with a filter policy of its topic as they stand (none for another operation). Off the lock;
// never throws AwsError.
Screening screen(const std::vector<SubscriptionPtr>& subscriptions, const Request& request);

// Publishes `input` on the working state: the reply, or throws AwsError with nothing changed.
// Filter policies are taken from `screening` (entry `entry`) when it has a verdict; without a
// screening they are tested here.
nlohmann::json enqueue(const Context& context, Change& change, std::string_view region,
                       const Publish& input, const Screening* screening = nullptr,
                       std::size_t entry = 0);

// A structured message: one JSON object whose top-level names all differ.
nlohmann::json structured_message(std::string_view text);
// The data a "MessageAttributes"-scope filter policy is tested against (`attributes` checked).
nlohmann::json attribute_filter_data(const nlohmann::json& attributes);
// The "MessageAttributes" member of a notification envelope.
nlohmann::json envelope_attrs(const nlohmann::json& attributes);

}  // namespace quoravin::services::sns
