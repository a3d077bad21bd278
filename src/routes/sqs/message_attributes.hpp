// The checks of a message's attribute maps, as SendMessage and the entries of its batch decode
// them: names, data types and values, with the digest clients verify and the bytes each map adds
// to the message's size. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "services/sqs/message_attributes.hpp"

namespace quoravin::routes::sqs {

using services::sqs::AttributeCheck;

// Validates one attribute map (`system` selects the system-attribute rule) and computes its
// digest and payload size. Throws AwsError naming the first attribute at fault, in name order.
AttributeCheck validate_message_attrs(const nlohmann::json& attributes, bool system);

}  // namespace quoravin::routes::sqs
