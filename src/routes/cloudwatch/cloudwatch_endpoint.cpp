/*
 * Ties CloudWatch calls to authorization and to the service. permission_targets and authorization
 * supply what is decided before a call, and respond answers it: when caller access is set, it
 * first decides the SNS topics of an alarm being put, then hands over to answer, which executes
 * the operation and encodes the result. All of them read the call through wire::decoding_of, so
 * they work from the same operation and input.
 */
#include "routes/cloudwatch/cloudwatch_endpoint.hpp"

#include <nlohmann/json.hpp>

#include "models/cloudwatch/arns.hpp"
#include "models/iam/acting.hpp"
#include "models/iam/principal.hpp"
#include "models/internal_headers.hpp"
#include "models/sns/arns.hpp"
#include "routes/cloudwatch/actions.hpp"
#include "routes/cloudwatch/requests.hpp"
#include "routes/cloudwatch/wire/decode.hpp"
#include "routes/cloudwatch/wire/replies.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/invocation/topic_publication.hpp"

namespace quoravin::routes::cloudwatch {

AwsResponse answer(services::cloudwatch::CloudWatch& service, const AwsRequest& request,
                   std::string_view maker) {
    // Found before the guarded part because the failure reply needs it too: an error goes back in
    // the protocol of the call.
    const auto protocol = wire::protocol(request);
    return models::endpoint::guarded_answer(
        "CloudWatch request",
        [&] {
            // Done inside the guard, so an AwsError raised while reading the call is answered
            // through wire::failure.
            const auto decoding = wire::decoding_of(request);
            const auto& decoded = decoding->get();
            // An alarm keeps its maker, for whom each of its actions is decided when published;
            // a new metric identity is counted to the principal of the verified caller.
            const auto creator = models::iam::principal_of(
                request.header(models::request::verified_arn_header).value_or(""));
            const auto result =
                service.execute(request.region.name(), request_of(decoded.operation, decoded.input),
                                maker, creator);
            return wire::success(protocol, decoded.operation, request.request_id, result);
        },
        [&](const AwsError& error) { return wire::failure(protocol, error, request.request_id); });
}

models::endpoint::PermissionTargets CloudWatchEndpoint::permission_targets(
    const AwsRequest& request) const {
    const auto& decoded = wire::decoding_of(request)->get();
    return actions::targets(request.region.name(), service_->account(), decoded.operation,
                            decoded.input);
}

models::authorization::ResourceAuthorization CloudWatchEndpoint::authorization(
    const AwsRequest& request, std::string_view, std::string_view) const {
    models::authorization::ResourceAuthorization out;
    const auto decoding = wire::decoding_of(request);
    // A call that did not decode gets an empty context here and no exception.
    if (decoding->decoded) {
        out.context =
            actions::condition_keys(decoding->decoded->operation, decoding->decoded->input);
    }
    return out;
}

CloudWatchEndpoint& CloudWatchEndpoint::with_caller_access(ObjectAccess access) {
    // Replaces any access set earlier. The requests read this field without a lock, which is why
    // it has to be set before they start.
    caller_access_.emplace(std::move(access));
    return *this;
}

// Needs caller_access_ to be set, as it is used without a test; respond calls this only after
// checking it. The first topic that is not allowed throws, so later ones are not looked at.
void CloudWatchEndpoint::require_publishing(const AwsRequest& request,
                                            const nlohmann::json& input) const {
    namespace acting = models::iam::acting;
    constexpr const auto& site = acting::site("monitoring", "PutMetricAlarm", "sns:Publish");
    const auto* name = services::cloudwatch::member(input, "AlarmName");
    if (name == nullptr || !name->is_string()) return;  // the service refuses it
    const auto region = request.region.name();
    // The ARN is built from the request even though the alarm may not exist yet, since a topic's
    // policy can be judged for this one alarm.
    const auto alarm =
        models::cloudwatch::alarm_arn(region, service_->account(), name->get<std::string>());
    // A topic named in two of the lists is decided once for each. Lists and entries of the wrong
    // type are passed over.
    for (const char* list_name : {"AlarmActions", "OKActions", "InsufficientDataActions"}) {
        const auto* list = services::cloudwatch::member(input, list_name);
        if (list == nullptr || !list->is_array()) continue;
        for (const auto& action : *list) {
            if (!action.is_string()) continue;
            const auto& topic = action.get_ref<const std::string&>();
            if (!models::sns::sns_arn(topic)) continue;  // not a topic: the service refuses it
            if (caller_access_->acting_allowed(request, site, topic, alarm)) continue;
            throw AwsError("AccessDenied", not_authorized_text(request, site.action, topic), 403);
        }
    }
}

AwsResponse CloudWatchEndpoint::respond(AwsRequest request) const {
    // Stays empty when no caller access is set, and answer then passes on an alarm without a
    // maker.
    std::string maker;
    if (caller_access_) {
        maker = caller_access_->acting_principal(request);
        const auto decoding = wire::decoding_of(request);
        // A call with an acting row for its alarm actions has them decided for the caller.
        if (decoding->decoded &&
            models::iam::acting::find("monitoring", decoding->decoded->operation, "sns:Publish") !=
                nullptr) {
            // This check runs outside the guard in answer, so its refusal has to be turned into a
            // reply here. Returning at this point also keeps the refused alarm from reaching the
            // service.
            try {
                require_publishing(request, decoding->decoded->input);
            } catch (const AwsError& error) {
                return wire::failure(wire::protocol(request), error, request.request_id);
            }
        }
    }
    // A call that failed to decode skips the check above and gets its error reply from here.
    return answer(*service_, request, maker);
}

}  // namespace quoravin::routes::cloudwatch
