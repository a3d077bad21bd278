// The Query protocol side of the SQS request layer: the JSON object input built from a request's
// form parameters, as the JSON protocol would have sent it. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "models/query.hpp"

namespace quoravin::routes::sqs {

// The input of `operation` from its parameters: texts and integers by their member names,
// numbered lists and groups gathered into arrays and objects, batch entries into `Entries`.
nlohmann::json query_input(const models::query::QueryParams& params, std::string_view operation);

}  // namespace quoravin::routes::sqs
