#include "routes/sns/sns.hpp"

#include "models/aws/json_members.hpp"
#include "models/iam/acting.hpp"
#include "models/json/reader.hpp"
#include "models/request_parameters.hpp"
#include "models/sns/arns.hpp"
#include "routes/protocol/query.hpp"
#include "routes/sns/actions.hpp"
#include "routes/sns/query_input.hpp"
#include "routes/sns/requests.hpp"
#include "services/policy/resource_policy.hpp"
#include "services/sns/sns.hpp"

namespace quoravin::routes::sns {

SnsEndpoint::SnsEndpoint(std::shared_ptr<services::sns::Sns> service)
    : service_(std::move(service)), query_(std::string(xml_namespace)) {}

namespace {

using models::aws::json_members::Members;
using nlohmann::json;

// The members read for the permission targets, before the operation reads them: each fault is
// the operation's to report, so a member of another type (or null) is one not given.
constexpr models::aws::json_members::Rules target_rules{
    .wrong_type = models::aws::json_members::Rules::WrongType::absent, .null_is_absent = false};

// The dead-letter queue a RedrivePolicy text names, when it reads.
std::optional<std::string> dead_letter_queue(const json& policy_text) {
    if (!policy_text.is_string()) return std::nullopt;
    try {
        const auto policy = models::json::parse(policy_text.get<std::string>());
        const auto target = policy.is_object() ? policy.find("deadLetterTargetArn") : policy.end();
        if (target != policy.end() && target->is_string()) return target->get<std::string>();
    } catch (const std::exception&) {
        // The operation itself refuses the text.
    }
    return std::nullopt;
}

}  // namespace

models::endpoint::PermissionTargets SnsEndpoint::permission_targets(
    const AwsRequest& request) const {
    const auto& params = models::request::parameters_of(request)->pairs();
    const auto action = params.get("Action");
    if (!action || (*action != "Subscribe" && *action != "SetSubscriptionAttributes")) {
        return std::nullopt;
    }
    namespace actions = routes::actions;
    const actions::Scope scope{request.region.name(), service_->context().account()};
    auto targets = sns::actions::targets(*action, scope, actions::Input::of(request, false));
    if (!targets) return std::nullopt;
    json input;
    try {
        input = query_input(params);
    } catch (const AwsError&) {
        return targets;  // the operation reports the malformed input
    }
    const Members given(input, target_rules);
    namespace acting = models::iam::acting;
    constexpr const auto& sending = acting::site("sns", "Subscribe", "sqs:SendMessage");
    std::optional<std::string> queue;
    if (*action == "Subscribe") {
        const auto protocol = given.text("Protocol");
        const auto endpoint = given.text("Endpoint");
        if (protocol == "sqs" && endpoint) queue = endpoint;
        if (protocol == "lambda" && endpoint) {
            targets->push_back(acting::target(
                acting::site("sns", "Subscribe", "lambda:InvokeFunction"), *endpoint));
        }
        if (queue) targets->push_back(acting::target(sending, *queue));
        if (const auto* attributes = given.structure("Attributes")) {
            if (const auto redrive = attributes->find("RedrivePolicy");
                redrive != attributes->end()) {
                if (const auto dlq = dead_letter_queue(*redrive)) {
                    targets->push_back(acting::target(sending, *dlq));
                }
            }
        }
    } else if (given.text("AttributeName") == "RedrivePolicy") {
        if (const auto* value = given.find("AttributeValue")) {
            if (const auto dlq = dead_letter_queue(*value)) {
                targets->push_back(acting::target(
                    acting::site("sns", "SetSubscriptionAttributes", "sqs:SendMessage"), *dlq));
            }
        }
    }
    return targets;
}

models::authorization::ResourceAuthorization SnsEndpoint::authorization(
    const AwsRequest& request, std::string_view, std::string_view resource) const {
    models::authorization::ResourceAuthorization out;
    if (!models::sns::sns_arn(resource)) return out;
    auto policy = service_->topic_policy(request.region.name(), resource);
    if (!policy) return out;
    // A policy without statements decides nothing (RemovePermission may leave one).
    const auto document = services::policy::resource_policy::read(*policy);
    if (document && services::policy::resource_policy::lists_statements(*document) &&
        document->at("Statement").empty()) {
        return out;
    }
    out.policies.push_back({std::string(resource), std::move(*policy)});
    return out;
}

AwsResponse SnsEndpoint::respond(AwsRequest request) const {
    const auto& request_id = request.request_id;
    return models::endpoint::guarded_answer(
        "SNS request",
        [&] {
            protocol::query::refuse_foreign_body(request);
            const auto& params = models::request::parameters_of(request)->pairs();
            const auto action = params.get("Action");
            if (!action) throw AwsError::missing_parameter("Action");
            const auto reply =
                service_->execute(request.region.name(), *request_of(*action, query_input(params)));
            return query_.success(*action, request_id, result_nodes(reply));
        },
        [&](const AwsError& error) { return query_.error(error, request_id); });
}

}  // namespace quoravin::routes::sns
