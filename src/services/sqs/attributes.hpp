// Queue attributes: their defaults, the validation CreateQueue and SetQueueAttributes run over a
// queue's whole attribute map, the redrive documents, and the reading of numeric attributes.
// Pure functions over values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/sqs/records.hpp"

namespace quoravin::services::sqs {

// The six attributes every queue holds from its creation.
Texts defaults();
// The three more that a FIFO queue holds.
Texts fifo_defaults();

bool is_fifo(std::string_view name);

// Throws "Attribute must be an integer" or "Attribute outside allowed range".
void range_str(std::string_view text, std::int64_t min, std::int64_t max);


// The stored value of a numeric attribute; every stored queue holds the five numeric attributes
// with values in range (checked when they are set and when a document is loaded), so this is 0
// only for a map that lacks one.
std::int64_t attr_int(const Texts& attrs, std::string_view name);

// Walks `attrs` in name order and throws the first failure (AwsError); reads `state` to resolve
// and inspect a dead-letter queue, changes nothing.
void validate_attrs(const State& state, std::string_view account, std::string_view region,
                    std::string_view name, const Texts& attrs);

// The dead-letter target of a queue's RedrivePolicy text: its `deadLetterTargetArn` when the
// text is a JSON object naming it as a string, else nothing.
std::optional<std::string> redrive_target(const Texts& attrs);

// The dead-letter target and the maximum receive count of a queue's RedrivePolicy, or none when
// the text is not an object naming both.
std::optional<std::pair<std::string, std::uint64_t>> redrive(const Texts& attrs);

}  // namespace quoravin::services::sqs
