// What the unit tests of SES share: an operation run on its JSON form as the request layer
// decodes it (routes/ses/requests.hpp), and a listing's page read so. Pure helpers; safe from
// any thread the service is.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "routes/ses/requests.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::services::ses::decoded {

// `operation` run by `ses` in `region` on its JSON form.
inline nlohmann::json execute(Ses& ses, const std::string& region, std::string_view operation,
                              const nlohmann::json& input) {
    return ses.execute(region, operation, routes::ses::request_of(operation, input));
}

// The page a listing reads from `input`.
inline Page page(const nlohmann::json& input) {
    return std::get<ListTemplates>(*routes::ses::request_of("ListTemplates", input)).page;
}

}  // namespace quoravin::services::ses::decoded
