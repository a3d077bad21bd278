// The parameters of an IAM or STS query request as the IAM request layer and IAM authorization
// both read them. Stateless functions, safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "models/query.hpp"
#include "models/request.hpp"

namespace quoravin::routes::actions {

// The request's query parameters, decoded once for the request (models/request_parameters.hpp;
// with the query protocol when none are attached): the query-string pairs, then those of a
// form-encoded body. A GetUser request without
// "UserName" from a verified IAM user gets the caller's name added. Never fails. Shared with the
// request's one decoding (a large form is never copied), alive as long as it is held.
std::shared_ptr<const models::query::QueryParams> request_params(const AwsRequest& request);
// The "UserName" that request_params adds to `decoded` (the request's own pairs), if any.
std::optional<std::string> implied_user(const AwsRequest& request,
                                        const models::query::QueryParams& decoded);

}  // namespace quoravin::routes::actions
