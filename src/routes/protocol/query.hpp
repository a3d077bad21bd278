// The query protocol's parameter reading, as the request layers name it. The decoding itself lives
// with the request model (models/query.hpp, models/request_parameters.hpp), where services
// read the same parameters. Stateless functions, safe from any thread.
#pragma once

#include "models/query.hpp"
#include "models/request.hpp"

namespace quoravin::routes::protocol::query {

using models::query::decode_form;
using models::query::Pairs;
using models::query::QueryParams;
using models::query::Tag;

// Throws "UnsupportedMediaType" (400) for a request whose body the query protocol did not read
// (not empty, and its Content-Type is not application/x-www-form-urlencoded): such a call is
// refused, never run with parameters its audit record does not show.
void refuse_foreign_body(const AwsRequest& request);

}  // namespace quoravin::routes::protocol::query
