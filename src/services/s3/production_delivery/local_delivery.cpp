/*
 * Checks that a queue, topic or function may receive a bucket's notifications, delivers the event
 * to it, and puts events on the internal EventBridge bus. Delivery repeats the configuration-time
 * check before it sends, so both go through one set of rules. Destination refusals made here share
 * a single AccessDenied error, while errors thrown by the collaborating services pass through
 * unchanged.
 */
#include "services/s3/production_delivery/local_delivery.hpp"

#include <variant>

#include "models/aws/arn.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/lambda/function.hpp"
#include "models/s3/arns.hpp"
#include "services/invocation/internal_events.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/invocation/service_functions.hpp"
#include "services/invocation/topic_publication.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::s3::production_delivery {

using models::error::AwsError;
using models::region::Region;
using nlohmann::json;

namespace {

constexpr std::string_view kPrincipal = "s3.amazonaws.com";

// The parser yields either a reference or some other alternative; the latter becomes the common
// refusal, so a malformed function ARN reads like a forbidden one.
models::lambda::FunctionRef function_of(std::string_view arn) {
    auto parsed = models::lambda::FunctionRef::parse(arn, std::nullopt);
    if (const auto* reference = std::get_if<models::lambda::FunctionRef>(&parsed)) {
        return *reference;
    }
    throw destination_refused();
}

// Whether the topic's policy lets S3 publish for the bucket.
void require_topic_policy(const json& attributes, std::string_view arn, std::string_view bucket,
                          const std::string& account) {
    const auto policy = attributes.find("Policy");
    // A topic with no policy, a policy that is not a string, or text that does not parse as JSON
    // is refused before the evaluator runs.
    if (policy == attributes.end() || !policy->is_string() ||
        !models::json::parse_if(policy->get_ref<const std::string&>())) {
        throw destination_refused();
    }
    services::policy::EvaluationRequest request;
    request.action = "sns:Publish";
    request.resource = std::string(arn);
    request.principal = std::string(kPrincipal);
    // These two context values let policy conditions on the source bucket or source account match;
    // without them a topic restricted in that way would refuse its own bucket.
    request.context["aws:SourceArn"] = {models::s3::bucket_arn(bucket)};
    request.context["aws:SourceAccount"] = {account};
    request.resource_policies.emplace_back(std::string(arn), policy->get<std::string>());
    const auto result = services::policy::PolicyEvaluator().evaluate(request);
    if (result.decision != services::policy::Decision::Allowed) throw destination_refused();
}

}  // namespace

AwsError destination_refused() {
    return AwsError("AccessDenied", "S3 delivery destination permission denied", 403);
}

void LocalDelivery::validate_notification(const Region& region, std::string_view bucket,
                                          std::string_view kind, std::string_view arn) const {
    // With an empty resource the prefix ends just after the account, for example
    // "arn:aws:sqs:us-east-1:000000000000:", so one comparison covers service, region and account.
    const std::string prefix = models::aws::arn_of(kind, region.name(), services_.account, "");
    if (!arn.starts_with(prefix)) throw destination_refused();
    if (kind == "sqs") {
        // The URL is discarded; the call is made for the error it raises when the queue cannot be
        // resolved.
        services_.sqs->resolve_url_for_arn(region.name(), arn);
    } else if (kind == "sns") {
        const auto reply = services_.sns->topic_attributes(region.name(), arn);
        require_topic_policy(reply.value("Attributes", json::object()), arn, bucket,
                             services_.account);
    } else if (kind == "lambda") {
        if (!services_.lambda->allows_service(region, function_of(arn), kPrincipal,
                                              models::s3::bucket_arn(bucket), services_.account)) {
            throw destination_refused();
        }
    } else {
        throw destination_refused();
    }
}

void LocalDelivery::notify(const Region& region, std::string_view bucket, std::string_view kind,
                           std::string_view arn, const json& event) const {
    validate_notification(region, bucket, kind, arn);
    // The strict handler makes text that is not valid UTF-8 throw instead of being altered on its
    // way out.
    const std::string message = event.dump(-1, ' ', false, json::error_handler_t::strict);
    if (kind == "sqs") {
        // The check above found the queue; SendMessage takes it by ARN as well as by URL.
        services_.sqs->send(region.name(), arn, {{"MessageBody", message}});
    } else if (kind == "sns") {
        services_.sns->publish(region.name(), arn, message);
    } else if (kind == "lambda") {
        const auto result =
            services_.lambda->invoke(region, function_of(arn), message, false, std::string());
        // The invocation itself may succeed while the function's own code fails; that counts as a
        // failed delivery too.
        if (result.function_error) {
            throw AwsError("DestinationDeliveryFailed", "Notification function failed", 503);
        }
    } else {
        throw destination_refused();
    }
}

void LocalDelivery::eventbridge(const Region& region, const json& event) const {
    // Works on a copy because the caller's event is const. An event that is not an object becomes
    // an empty one, and any account it carried is overwritten.
    json copy = event.is_object() ? event : json::object();
    copy["account"] = services_.account;
    services_.events->publish_internal(region.name(), copy);
}

}  // namespace quoravin::services::s3::production_delivery
