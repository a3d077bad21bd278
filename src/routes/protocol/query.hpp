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

// For the APIs that read a form body under any content type (EC2, ELBv2): the request's
// query-string pairs in order, then its body's pairs read as application/x-www-form-urlencoded
// whatever its content type says. Duplicates stay; readers take the first pair of a name, so the
// query string wins over the body. The gateway's decoding is used when it read the body as a form.
QueryParams form_parameters(const AwsRequest& request);

}  // namespace quoravin::routes::protocol::query
