// The rules of SQS mappings that need no queue: their settings, the visibility timeout a pass
// receives with, the event record of a message and the view filters match, the invocation
// payload and which messages of a batch failed. Pure functions.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "models/error.hpp"
#include "models/lambda_mapping.hpp"
#include "services/invocation/function_invocation.hpp"

namespace quoravin::services::lambda::mappings::queues {

using models::lambda_mapping::EventSourceMapping;
using models::lambda_mapping::MappingFields;
using models::lambda_mapping::MappingSettings;

// The largest invocation payload, in bytes of its compact JSON text.
inline constexpr std::size_t max_payload = 6'291'456;

// The settings of a queue mapping: the stream-only fields refused, then the common rules, then
// the batch size and window rule of FIFO or standard queues. Throws the first broken rule.
MappingSettings settings(const MappingSettings& current, const MappingFields& fields, bool fifo);

// The visibility timeout of a pass, in seconds: 6 × the function timeout + the batching window,
// at least 30 and at most 43200.
std::uint32_t visibility_timeout(std::uint32_t function_timeout, std::uint32_t window);

// The record of one received message as the function receives it.
nlohmann::json event_record(const nlohmann::json& message, const EventSourceMapping& mapping);
// The record as filters see it: a body that is whole JSON text is matched as parsed JSON.
nlohmann::json filter_view(nlohmann::json record);
// {"Records": [...]} of the batch's records.
nlohmann::json payload(const std::vector<nlohmann::json>& records);

// What an invocation came to: the function's outcome, or the error that kept it from running.
using Invoked = std::variant<invocation::FunctionOutcome, AwsError>;

// The MessageIds of the batch (messages as received) that failed: all of them after an error or
// a function error, none without item failures reported, else those the result names (all when
// it names anything that is not a MessageId of the batch).
std::set<std::string> failures(const Invoked& invoked, bool report_item_failures,
                               const std::vector<nlohmann::json>& batch);

// FIFO: every message after the first failed one of its group fails too (a group's order
// holds); earlier messages of the group are kept.
void hold_groups(const std::vector<nlohmann::json>& batch, std::set<std::string>& failed);

}  // namespace quoravin::services::lambda::mappings::queues
