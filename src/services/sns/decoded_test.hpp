// What the unit tests of the SNS service share to reach it as the request layer does: an
// operation's input decoded from its JSON form (routes/sns/requests.hpp), and the service run on
// it. Functions of their arguments; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "routes/sns/requests.hpp"
#include "services/sns/requests.hpp"
#include "services/sns/sns.hpp"

namespace quoravin::services::sns::decoded_test {

// The input of `operation` decoded from its JSON form; throws the refusal of the whole call.
inline Request decoded(std::string_view operation, const nlohmann::json& input) {
    return *routes::sns::request_of(operation, input);
}
// The same, as the struct `Input` of the operation.
template <class Input>
Input decoded_as(std::string_view operation, const nlohmann::json& input) {
    return std::get<Input>(decoded(operation, input));
}
// `operation` run by `service` on its JSON form.
inline nlohmann::json execute(Sns& service, std::string_view region, std::string_view operation,
                              const nlohmann::json& input) {
    return service.execute(region, decoded(operation, input));
}

}  // namespace quoravin::services::sns::decoded_test
