#include "routes/gateway/call_facts.hpp"

#include <algorithm>
#include <utility>

#include "models/iam/acting.hpp"
#include "models/request_parameters.hpp"
#include "models/service_descriptor.hpp"
#include "routes/actions/action_map.hpp"
#include "routes/actions/request_parameters.hpp"
#include "routes/gateway/registry_reads.hpp"
#include "services/observability/registry/registry.hpp"

namespace quoravin::routes::gateway {

namespace registry = services::observability::registry;
using services::observability::Capture;
using services::observability::Observability;

namespace {

// JSON-protocol requests: the target-header services and those whose classification says their
// calls carry JSON bodies. Only their bodies are expected to be JSON; an S3 object may well be a
// JSON document that does not parse.
bool json_protocol(const AwsRequest& request, const models::audit::Classification* classified) {
    if (request.header("x-amz-target")) return true;
    if (!classified) return false;
    const auto& names = classified->json_bodies;
    return std::find(names.begin(), names.end(), request.service.as_str()) != names.end();
}

// IAM's members of an IAM call, as IAM reads its parameters.
models::call_facts::IamMembers iam_members(const AwsRequest& request) {
    const auto held = routes::actions::request_params(request);
    const auto& params = *held;
    models::call_facts::IamMembers out;
    out.action = params.required("Action");
    out.path = params.get("Path");
    out.role_name = params.get("RoleName");
    out.user_name = params.get("UserName");
    out.group_name = params.get("GroupName");
    out.instance_profile_name = params.get("InstanceProfileName");
    out.server_certificate_name = params.get("ServerCertificateName");
    out.policy_arn = params.get("PolicyArn");
    out.open_id_connect_provider_arn = params.get("OpenIDConnectProviderArn");
    out.saml_provider_arn = params.get("SAMLProviderArn");
    out.serial_number = params.get("SerialNumber");
    out.arn = params.get("Arn");
    out.policy_source_arn = params.get("PolicySourceArn");
    out.policy_name = params.get("PolicyName");
    out.name = params.get("Name");
    out.virtual_mfa_device_name = params.get("VirtualMFADeviceName");
    out.url = params.get("Url");
    out.access_key_id = params.get("AccessKeyId");
    return out;
}

// The keys the call itself gives every target: IAM's own, of IAM's own calls as IAM reads their
// parameters (the first of a name), read where they are: none of these is one request_params
// adds, and a copy would double what a large form takes. Another service's call names no such
// parameter it reads. Then the request's tags as its service decodes them, never a reading of the
// parameters of its own: "Tags.2.Key" with no Value, "Tags.Tag.1.Key" or a JSON call's query
// string would otherwise be decided as tags the service does not set, or not set as tags it does.
void add_keys(CallFacts& facts, const AwsRequest& request,
              const models::service::ServiceDescriptor* descriptor) {
    auto& context = facts.keys;
    if (request.service.as_str() == "iam") {
        const auto decoded =
            models::request::parameters_of(request, models::request::Protocol::Query);
        const auto& params = decoded->pairs();
        for (const auto& [parameter, key] :
             {std::pair{"PolicyArn", "iam:PolicyARN"},
              std::pair{"PermissionsBoundary", "iam:PermissionsBoundary"},
              std::pair{"AWSServiceName", "iam:AWSServiceName"}}) {
            if (auto value = params.get(parameter)) context[key] = {*value};
        }
    }
    if (descriptor && descriptor->request_tags) {
        std::vector<std::string> tag_keys;
        for (auto& tag : descriptor->request_tags(request)) {
            context["aws:RequestTag/" + tag.key] = {std::move(tag.value)};
            tag_keys.push_back(std::move(tag.key));
        }
        if (!tag_keys.empty()) context["aws:TagKeys"] = std::move(tag_keys);
    }
}

// The operation the registry names for a request, read once for all the readers of one decision
// (a request without decoded parameters decodes them at each reading).
class Named {
  public:
    explicit Named(const AwsRequest& request) : request_(request) {}
    const std::optional<models::audit::Operation>& operator*() {
        if (!read_) {
            operation_ = registry_reads::operation(request_);
            read_ = true;
        }
        return operation_;
    }

  private:
    const AwsRequest& request_;
    bool read_ = false;
    std::optional<models::audit::Operation> operation_;
};

// The operation as the gateway judged it (then `judged`), else, where an "iam:PassRole" target
// may ask for the service it passes the role to (IAM's own rows may name one), as the registry
// names it: most services name their operation only in the call (a target header, an "Action",
// a REST path).
void add_operation(CallFacts& facts, const AwsRequest& request, Named& named) {
    if (request.operation) {
        facts.operation = models::audit::Operation{std::string(request.operation->name),
                                                   request.operation->read_only, true};
        facts.judged = true;
        return;
    }
    // IAM's own rows hand a role on where an acting row of the IAM call's action says so.
    const auto pass_role = models::iam::acting::pass_role_action;
    const bool passes =
        (facts.iam && models::iam::acting::find(facts.service.as_str(), facts.iam->action,
                                                pass_role) != nullptr) ||
        (facts.targets &&
         std::any_of(facts.targets->begin(), facts.targets->end(), [&](const auto& target) {
             return target.action == pass_role && target.passed_to.empty();
         }));
    if (passes) facts.operation = *named;
}

// The facts every decision on the request reads.
CallFacts call_of(const AwsRequest& request) {
    CallFacts facts;
    facts.service = request.service;
    facts.region = request.region;
    facts.request_id = request.request_id;
    facts.anonymous = request.anonymous;
    return facts;
}

bool unserved_as(const AwsRequest& request, Named& named) {
    const auto& service = request.service.as_str();
    const auto* descriptor = models::service::known().find(service);
    if (!descriptor) return false;
    const auto protocol =
        descriptor->protocol_of ? descriptor->protocol_of(request) : descriptor->protocol;
    const bool named_in_call = descriptor->names_operations ||
                               static_cast<bool>(descriptor->classification.target_prefix) ||
                               protocol == models::request::Protocol::Query;
    if (!named_in_call || !registry::inventoried(service)) return false;
    if (const auto& operation = *named) {
        if (registry::lists(service, operation->name)) return false;
    }
    // A call that names no operation at all is decided as before.
    bool names = false;
    if (auto target = request.target_action()) {
        if (registry::lists(service, *target)) return false;
        names = true;
    }
    const auto decoded = models::request::parameters_of(request, models::request::Protocol::Query);
    for (const auto& [name, value] : decoded->pairs().pairs()) {
        if (name != "Action") continue;
        if (registry::lists(service, value)) return false;
        names = true;
    }
    return names;
}

std::string candidate_as(const AwsRequest& request, Named& named) {
    std::string operation;
    if (const auto& found = *named) {
        operation = found->name;
    } else {
        operation = registry_reads::activity_action(request);
    }
    const auto& service = request.service.as_str();
    const auto* descriptor = models::service::known().find(service);
    return (descriptor ? descriptor->action_prefix() : service) + ":" + operation;
}

}  // namespace

bool unserved(const AwsRequest& request) {
    Named named(request);
    return unserved_as(request, named);
}

std::string candidate(const AwsRequest& request) {
    Named named(request);
    return candidate_as(request, named);
}

void add_targets(CallFacts& facts, const AwsRequest& request, const std::string& account) {
    const auto* descriptor = models::service::known().find(request.service.as_str());
    // A call its service judges itself passes with no target.
    if (descriptor && (descriptor->decides_itself ||
                       (descriptor->needs_no_decision && descriptor->needs_no_decision(request)))) {
        facts.targets.emplace();
        return;
    }
    auto mapping = routes::actions::ActionMap(account).targets(descriptor, request);
    switch (mapping.kind) {
        case routes::actions::Mapping::Kind::NotHandled:
            // IAM's own rows read the directory; every other service's request is not covered.
            if (request.service.as_str() != "iam") throw models::authorization::not_authorized();
            facts.iam = iam_members(request);
            return;
        case routes::actions::Mapping::Kind::NoMapping:
            return;
        case routes::actions::Mapping::Kind::Mapped:
            break;
    }
    if (mapping.targets.empty()) throw AwsError("AccessDenied", "No authorization target", 403);
    facts.targets = std::move(mapping.targets);
}

CallFacts decision_facts(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                         const std::string& account) {
    auto facts = call_of(request);
    Named named(request);
    if (unserved_as(request, named)) {
        facts.targets.emplace();
        return facts;
    }
    if (auto own = endpoint.permission_targets(request)) {
        if (own->empty()) throw AwsError("AccessDenied", "No authorization target", 403);
        facts.targets = std::move(own);
    } else {
        try {
            add_targets(facts, request, account);
        } catch (const AwsError& error) {
            // The tables' way of saying that they do not cover the request: it is unmapped.
            if (error.code != "AccessDenied") throw;
        }
        if (!facts.targets && !facts.iam) {
            facts.candidate = candidate_as(request, named);
            return facts;
        }
        if (facts.targets && facts.targets->empty()) {
            return facts;
        }
    }
    add_keys(facts, request, models::service::known().find(request.service.as_str()));
    add_operation(facts, request, named);
    return facts;
}

CallFacts target_facts(const AwsRequest& request,
                       const std::vector<models::endpoint::PermissionTarget>& targets) {
    auto facts = call_of(request);
    facts.targets = targets;
    add_keys(facts, request, models::service::known().find(request.service.as_str()));
    Named named(request);
    add_operation(facts, request, named);
    return facts;
}

models::call_facts::TargetAuthorization endpoint_authorization(
    const AwsRequest& request, const models::endpoint::Endpoint& endpoint) {
    return [&request, &endpoint](const models::endpoint::PermissionTarget& target) {
        return endpoint.authorization(request, target.action, target.resource);
    };
}

models::authorization::AuthorizationOutcome evaluate_request(
    const models::caller_authority::CallerAuthority& authority, const AwsRequest& request,
    const models::caller_authority::VerifiedIdentity& identity,
    const models::endpoint::Endpoint& endpoint) {
    auto outcome = authority.evaluate_call(decision_facts(request, endpoint, authority.account()),
                                           identity, endpoint_authorization(request, endpoint));
    // The candidate of an IAM call that IAM's own rows leave unmapped is read only then.
    if (outcome.candidate_action && outcome.candidate_action->empty()) {
        outcome.candidate_action = candidate(request);
    }
    return outcome;
}

void authorize_request(const models::caller_authority::CallerAuthority& authority,
                       const AwsRequest& request,
                       const models::caller_authority::VerifiedIdentity& identity,
                       const models::endpoint::Endpoint& endpoint) {
    const auto outcome = evaluate_request(authority, request, identity, endpoint);
    if (outcome.decision() != models::authorization::Verdict::Allowed) {
        throw models::authorization::not_authorized();
    }
}

std::optional<Capture> audit_capture(std::shared_ptr<const Observability> hub,
                                     const AwsRequest& request,
                                     const std::optional<std::string>& client_ip) {
    if (!hub || !hub->audits(request.service.as_str())) return std::nullopt;
    models::call_facts::CallFacts facts;
    facts.service = request.service;
    facts.region = request.region;
    facts.request_id = request.request_id;
    facts.anonymous = request.anonymous;
    facts.user_agent = request.header("user-agent");
    facts.source_ip = client_ip;

    const auto* classified = registry::classification(request.service.as_str());
    const auto content_type = request.header("content-type").value_or("");
    // The parameters the endpoint reads: decoded once for the request, never again here.
    const auto decoded = models::request::parameters_of(request);
    // A service that names its calls itself and whose endpoint reads their bodies in its own
    // protocols (CloudWatch) judges a body that is no JSON itself.
    const bool own_bodies = classified && classified->operation &&
                            decoded->protocol() != models::request::Protocol::Json;
    const bool broken_json = !own_bodies && json_protocol(request, classified) &&
                             content_type.find("json") != std::string::npos &&
                             !request.body.empty() &&
                             (!decoded->json() || decoded->json()->is_null());
    if (!broken_json) facts.operation = registry_reads::operation(request);
    if (facts.operation && services::observability::keeps(hub->config(), *facts.operation)) {
        auto found = registry_reads::parameters(request);
        facts.identifiers = std::move(found.parameters);
        facts.resources = std::move(found.resources);
    }
    return Observability::begin(std::move(hub), std::move(facts));
}

std::optional<Capture> instance_capture(std::shared_ptr<const Observability> hub,
                                        const std::string& region, const std::string& action,
                                        const std::string& instance_id) {
    if (!hub) return std::nullopt;
    AwsRequest request;
    request.region = Region(region);
    request.service = ServiceName("ec2");
    request.method = "GET";
    request.query = {{"Action", action}, {"InstanceId", instance_id}};
    request.request_id = hub->ids()->uuid();
    return audit_capture(std::move(hub), request, std::nullopt);
}

std::string recorded_action(const AwsRequest& request) {
    if (auto found = registry_reads::operation(request)) return std::move(found->name);
    return "Unknown";
}

}  // namespace quoravin::routes::gateway
