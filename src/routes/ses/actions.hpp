// The IAM rows of SES: "ses:" and the operation, on the identity, configuration set or template
// the request names. Pure functions; safe from any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/service_descriptor.hpp"
#include "routes/actions/action_map.hpp"

namespace quoravin::services::ses {
class Ses;
}

namespace quoravin::routes::ses::actions {

using routes::actions::Targets;

// The target of `operation` on `input` (the operation's members, as the request layer decodes
// them): the SES ARN (models::ses::ses_arn) of "identity/<name>" when the input names an
// identity, of "configuration-set/<name>" or "template/<name>" likewise, else "*"; an event
// destination's creation or update goes on with "iam:PassRole" on its Firehose role.
Targets targets(std::string_view operation, std::string_view region, std::string_view account,
                const nlohmann::json& input);

// The addresses a sending operation is checked on, each once: "Source", "FromEmailAddress" and
// every address of the raw message's From, Sender and Return-Path headers, where readable.
std::vector<std::string> sender_addresses(const nlohmann::json& input);
bool sending_operation(std::string_view operation);

// The descriptor's rows: the request decoded as the endpoint decodes it (either interface), then
// `targets`; a sending operation is checked on the identity that authorizes each of its
// `sender_addresses` (`ses`'s verified identity of the exact address, else its domain) and on
// the configuration set it names, all of them ("*" when it names no readable sender). Throws
// the decoding's AwsError, which the endpoint would answer too.
models::service::ActionRules rows(std::shared_ptr<services::ses::Ses> ses);

}  // namespace quoravin::routes::ses::actions
