/*
 * Serializes the text through a JSON object, so that quotes and control characters in it are
 * escaped.
 */
#include "services/apigateway/message.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace quoravin::services::apigateway::invoke {

AwsResponse message(std::uint16_t status, std::string_view text) {
    return {status, "application/json", nlohmann::json{{"message", std::string(text)}}.dump()};
}

}  // namespace quoravin::services::apigateway::invoke
