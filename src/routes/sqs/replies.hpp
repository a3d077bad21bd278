// The reply side of the SQS request layer: XML result elements made from a reply object, and the
// error codes the Query protocol and the JSON protocol's query-compatibility header carry. Pure
// functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::sqs {

inline constexpr std::string_view xml_namespace = "http://queue.amazonaws.com/doc/2012-11-05/";

// A string's text; any other value's compact JSON text.
std::string scalar(const nlohmann::json& value);

// The children of `<operation>Result`, from the reply object's members in name order.
std::vector<XmlNode> result_nodes(std::string_view operation, const nlohmann::json& reply);

// The code SQS's Query protocol gives an error: "AWS.SimpleQueueService.NonExistentQueue" for
// QueueDoesNotExist, "QueueAlreadyExists" for QueueNameExists, the SQS-specific ones prefixed.
std::string query_code(std::string_view code);

}  // namespace quoravin::routes::sqs
