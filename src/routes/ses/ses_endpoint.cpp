/*
 * Answers SES requests of both interfaces by turning each into an operation name and a JSON input,
 * checking the caller's right to have a topic published to, and running the operation on the
 * service. The v2 path replies with the result as JSON, while the v1 path first turns its
 * top-level members into XML nodes. Both do their work inside guarded_answer, so an AwsError
 * thrown while reading, checking or executing becomes a reply through error_reply in the form of
 * the caller's interface. The permission rows and the service calls share the one service
 * instance.
 */
#include "routes/ses/ses_endpoint.hpp"

#include <chrono>
#include <cmath>

#include "models/date_time.hpp"
#include "models/query.hpp"
#include "routes/ses/actions.hpp"
#include "routes/ses/paths.hpp"
#include "routes/ses/publishing.hpp"
#include "routes/ses/query_input.hpp"
#include "routes/ses/requests.hpp"
#include "routes/ses/v2_input.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::routes::ses {
namespace {

using nlohmann::json;

// Built on the first call and shared afterwards; the language makes that first initialisation
// thread-safe.
const protocol::reply::QueryReply& query_reply() {
    static const protocol::reply::QueryReply reply{std::string(xml_namespace)};
    return reply;
}

const protocol::reply::RestJsonReply rest_reply;

}  // namespace

// The query interface writes the statistics' times as ISO 8601 text (clients of that interface
// read a timestamp member so); the JSON interface keeps the number of seconds.
void query_statistics_times(json& result) {
    // find gives end() for a value that is not an object, so a null result or an odd point passes
    // through untouched.
    auto points = result.find("SendDataPoints");
    if (points == result.end() || !points->is_array()) return;
    for (auto& point : *points) {
        auto time = point.find("Timestamp");
        if (time == point.end() || !time->is_number()) continue;
        // Rounds to the nearest millisecond, since a floating-point product just under a whole one
        // would otherwise lose a millisecond. 1'700'000'000.0 becomes 1'700'000'000'000 ms,
        // written as 2023-11-14T22:13:20Z.
        const auto millis = std::llround(time->get<double>() * 1000.0);
        *time = models::date_time::rfc3339(
            models::date_time::Instant(std::chrono::milliseconds(millis)));
    }
}

AwsResponse error_reply(const AwsError& error, const AwsRequest& request) {
    if (v2_request(request)) return rest_reply.error(error, request.request_id);
    if (error.status != 404 && error.status != 409) {
        return query_reply().error(error, request.request_id);
    }
    // Only the status changes, on a copy: a v1 caller gets a 404 error as 400 with its code and
    // message intact, while v2 above keeps 404.
    auto reported = error;
    reported.status = 400;
    return query_reply().error(reported, request.request_id);
}

// rows_ must be built from service_, as the parameter has already been moved from. This relies on
// service_ being declared before rows_ in the class, because members are initialised in
// declaration order.
SesEndpoint::SesEndpoint(std::shared_ptr<services::ses::Ses> service)
    : service_(std::move(service)), rows_(actions::rows(service_)) {}

models::endpoint::PermissionTargets SesEndpoint::permission_targets(
    const AwsRequest& request) const {
    return rows_(request, service_->account());
}

// Until this is called, require_publishing lets every call through. Call it before requests are
// served, because they read caller_access_ without a lock.
SesEndpoint& SesEndpoint::with_caller_access(ObjectAccess access) {
    caller_access_.emplace(std::move(access));
    return *this;
}

void SesEndpoint::require_publishing(const AwsRequest& request, std::string_view operation,
                                     const json& input) const {
    if (!caller_access_) return;
    // An empty result means the call involves no topic to decide on, so it passes; the test for it
    // must come first, as the access check dereferences it.
    const auto wanted = publishing(operation, input, request.region.name(), service_->account());
    if (!wanted ||
        caller_access_->acting_allowed(request, *wanted->site, wanted->topic, wanted->source)) {
        return;
    }
    throw AwsError("AccessDenied",
                   not_authorized_text(request, wanted->site->action, wanted->topic), 403);
}

AwsResponse SesEndpoint::respond(AwsRequest request) const {
    return v2_request(request) ? respond_v2(request) : respond_v1(request);
}

AwsResponse SesEndpoint::respond_v2(const AwsRequest& request) const {
    return models::endpoint::guarded_answer(
        "SES request",
        [&] {
            auto [operation, input] = v2_input(request);
            // Comes before execute, so that a refused call changes nothing in the service.
            require_publishing(request, operation, input);
            auto result =
                service_->execute(request.region.name(), operation, request_of(operation, input));
            return rest_reply.success(200, request.request_id, result);
        },
        [&](const AwsError& error) { return error_reply(error, request); });
}

AwsResponse SesEndpoint::respond_v1(const AwsRequest& request) const {
    return models::endpoint::guarded_answer(
        "SES request",
        [&] {
            auto [action, input] = query_input(query_pairs(request));
            // Only a missing Action is refused here; an unknown one goes on to request_of, whose
            // refusal the service raises.
            if (!action) {
                throw AwsError("MissingParameter", "The request must contain the parameter Action",
                               400);
            }
            require_publishing(request, *action, input);
            auto result =
                service_->execute(request.region.name(), *action, request_of(*action, input));
            // Must run before the nodes are made, as they are built from the values in result.
            if (*action == "GetSendStatistics") query_statistics_times(result);
            std::vector<XmlNode> nodes;
            // A result that is not an object, such as null, gives a success reply without nodes.
            if (result.is_object()) {
                for (const auto& [name, value] : result.items()) nodes.push_back(node(name, value));
            }
            return query_reply().success(*action, request.request_id, std::move(nodes));
        },
        [&](const AwsError& error) { return error_reply(error, request); });
}

}  // namespace quoravin::routes::ses
