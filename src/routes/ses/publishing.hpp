// What an operation has SES publish to later: the SNS topic of an event destination or of an
// identity's notifications, with the row it is decided by and the resource it is set on (the
// configuration set or the identity), read from the input as the operation reads it, so that
// the caller is decided on the very topic the operation keeps. Pure functions; safe from any
// thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/iam/acting.hpp"

namespace quoravin::routes::ses {

struct Publishing {
    const models::iam::acting::Site* site = nullptr;
    std::string topic;
    std::string source;  // the configuration set's or the identity's ARN
};

// The topic a call of `operation` with `input` would keep for SES to publish to, in `region` of
// `account`; none for another operation, or an input that names none (the operation refuses
// it, or removes a topic).
std::optional<Publishing> publishing(std::string_view operation, const nlohmann::json& input,
                                     std::string_view region, std::string_view account);

}  // namespace quoravin::routes::ses
