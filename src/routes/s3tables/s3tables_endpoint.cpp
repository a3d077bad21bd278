/*
 * Answers S3 Tables calls and tells the authorization layer which actions and resources a call
 * needs. Permission targets and execution both start from `judged_of`, so they work on the same
 * reading of the request. A response passes the family check, the model check and the operation in
 * that order, and an AwsError from any of these steps becomes an error reply.
 */
#include "routes/s3tables/s3tables_endpoint.hpp"

#include "models/iam/principal.hpp"
#include "models/internal_headers.hpp"
#include "routes/s3family/success.hpp"
#include "routes/s3tables/actions.hpp"
#include "routes/s3tables/judged.hpp"
#include "routes/s3tables/operations.hpp"
#include "routes/s3tables/requests.hpp"
#include "routes/s3tables/validate_input.hpp"
#include "services/s3tables/resources.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::routes::s3tables {

models::endpoint::PermissionTargets S3TablesEndpoint::permission_targets(
    const AwsRequest& request) const {
    const auto judged = judged_of(request);
    const auto& decoded = judged->get();
    return actions::targets(
        decoded.operation,
        s3tables::resource(*service_, request.region.name(), decoded.operation, decoded.input),
        decoded.input);
}

models::authorization::ResourceAuthorization S3TablesEndpoint::authorization(
    const AwsRequest& request, std::string_view action, std::string_view resource) const {
    auto out = services::s3tables::authorization(
        *service_, request.header(models::request::verified_arn_header), std::string(resource));
    // The key is written after the store's lookup, so it joins the tags and caller already in the
    // context.
    if (action == "iam:PassRole")
        out.context["iam:PassedToService"] = {std::string(actions::principal)};
    return out;
}

AwsResponse S3TablesEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "S3 Tables request",
        [&] {
            const auto judged = judged_of(request);
            const auto& decoded = judged->get();
            // Without this check a call decoded for another family would be looked up in the S3
            // Tables model, where an operation it lacks gives 501 instead of this 400.
            if (decoded.family != operations::service) {
                throw AwsError("BadRequestException", "Wrong API family", 400);
            }
            // Has to come before `execute`, so that the operation sees only input that passed the
            // model check.
            check_input(decoded.operation, decoded.input);
            // What the call makes is counted to the principal of the verified caller.
            const auto owner = models::iam::principal_of(
                request.header(models::request::verified_arn_header).value_or(""));
            auto output =
                execute(*service_, request.region.name(), decoded.operation, decoded.input, owner);
            return s3family::success(request, decoded, std::move(output));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::s3tables
