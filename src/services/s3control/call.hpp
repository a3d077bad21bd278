// One call of an S3 Control operation whose family still reads its input as the members the
// request layer's codec decoded: the service, the operation's name, that decoded input, the
// region it was signed for and its verified caller (none for an anonymous or unverified
// request). The operation table of the request layer (routes/s3control/table.hpp) builds one
// per request; plain references, valid for the call only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/caller.hpp"
#include "services/s3control/forward.hpp"

namespace quoravin::services::s3control {

struct Call {
    ControlComponents& control;
    const std::string& operation;
    const nlohmann::json& input;
    const std::string& region;
    const std::optional<models::caller::Caller>& caller;
};

}  // namespace quoravin::services::s3control
