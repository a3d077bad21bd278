// Publishing: the checks of one Publish input, FIFO deduplication and sequence numbers, and the
// fan-out of the message into one outbox delivery per receiving subscription. Runs on the working
// state under the service's lock and does no input or output; the delivery pass sends later.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/sns/change.hpp"

namespace quoravin::services::sns {

class SnsService;

inline constexpr std::uint64_t message_limit = 262144;

// Publishes `input` on the working state: the reply, or throws AwsError with nothing changed.
nlohmann::json enqueue(const SnsService& service, Change& change, std::string_view region,
                       const nlohmann::json& input);

// The bytes of the message and its attributes (names, types, values; binary values decoded).
std::uint64_t message_size(const nlohmann::json& input);
// The checked "MessageAttributes" (an empty object when absent).
nlohmann::json message_attrs(const nlohmann::json* attributes);
// The member's text; nothing when absent; "<name> must be a string" otherwise.
std::optional<std::string> optional_string(const nlohmann::json& input, std::string_view name);
// A structured message: one JSON object whose top-level names all differ.
nlohmann::json structured_message(std::string_view text);
// The data a "MessageAttributes"-scope filter policy is tested against.
nlohmann::json attribute_filter_data(const nlohmann::json& attributes);
// The "MessageAttributes" member of a notification envelope.
nlohmann::json envelope_attrs(const nlohmann::json& attributes);

}  // namespace quoravin::services::sns
