#include "routes/sts/sts.hpp"

#include <algorithm>

#include "models/caller_authority.hpp"
#include "models/date_time.hpp"
#include "models/internal_headers.hpp"
#include "models/operation_table.hpp"
#include "models/query.hpp"
#include "models/request_parameters.hpp"
#include "routes/gateway/raw_call.hpp"
#include "routes/protocol/query.hpp"
#include "routes/sts/operations.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/components.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::routes::sts {

namespace {

using models::query::QueryParams;
using services::iam::authentication::VerifiedIdentity;

gateway::RawCall raw_call(const AwsRequest& request) {
    gateway::RawCall call;
    call.method = request.method;
    call.path = request.path;
    call.query = request.query;
    call.body = request.body;
    call.headers.insert(request.headers.begin(), request.headers.end());
    return call;
}

// The caller whose signature the gateway verified for this request, as it states it in the
// internal headers (which it strips from what clients send); none when it verified nobody.
std::optional<VerifiedIdentity> gateway_identity(const AwsRequest& request) {
    auto arn = request.header(models::request::verified_arn_header);
    auto key = request.header(models::request::verified_access_key_header);
    if (!arn || !key) return std::nullopt;
    return VerifiedIdentity{request.header(models::request::verified_user_header).value_or(""),
                            std::move(*arn), std::move(*key)};
}

// The fifth ":"-separated field of the ARN; empty when it has fewer.
std::string account_of(std::string_view arn) {
    for (int field = 0; field < 4; ++field) {
        const auto colon = arn.find(':');
        if (colon == std::string_view::npos) return {};
        arn.remove_prefix(colon + 1);
    }
    return std::string(arn.substr(0, arn.find(':')));
}

bool has_structure(const QueryParams& params, std::string_view name) {
    return std::any_of(params.pairs().begin(), params.pairs().end(), [&](const auto& pair) {
        return pair.first.size() > name.size() && pair.first.starts_with(name) &&
               pair.first[name.size()] == '.';
    });
}

// The RFC 3339 form of an expiry: offset +00:00, fraction only when not zero.
std::string expiration(services::iam::sessions::Instant expires) {
    return models::date_time::rfc3339(expires, models::date_time::Zone::Numeric);
}

std::vector<XmlNode> assume_role(services::iam::directory::IamComponents& iam, const VerifiedIdentity& caller,
                                 const QueryParams& params) {
    for (const char* name : {"Tags", "TransitiveTagKeys", "ProvidedContexts"}) {
        if (has_structure(params, name)) {
            throw AwsError("InvalidParameterValue",
                           "Session tags and trusted contexts are unsupported", 400);
        }
    }
    for (const char* name :
         {"SerialNumber", "TokenCode", "SourceIdentity", "MinimumSessionTokenSize"}) {
        if (params.get(name)) {
            throw AwsError("InvalidParameterValue", "Requested STS option is unsupported", 400);
        }
    }
    std::vector<std::string> policy_arns;
    for (const auto& member : params.nested("PolicyArns")) {
        policy_arns.push_back(member.required("arn"));
    }
    const auto role_arn = params.required("RoleArn");
    const auto session_name = params.required("RoleSessionName");
    const auto duration = params.integer("DurationSeconds").value_or(3600);

    services::iam::sessions::RoleSession session;
    try {
        session = iam.sessions().assume_role(caller, role_arn, session_name, duration,
                                  params.get("ExternalId"), params.get("Policy"), policy_arns);
    } catch (const AwsError& refusal) {
        note_assume_role(role_arn, &refusal);
        throw;
    }
    note_assume_role(role_arn, nullptr);

    std::vector<XmlNode> result;
    result.push_back(XmlNode("Credentials")
                         .text("AccessKeyId", session.key)
                         .text("SecretAccessKey", session.secret)
                         .text("SessionToken", session.token)
                         .text("Expiration", expiration(session.expires)));
    result.push_back(XmlNode("AssumedRoleUser")
                         .text("Arn", session.arn)
                         .text("AssumedRoleId", session.user_id));
    result.push_back(XmlNode::leaf("PackedPolicySize", "0"));
    return result;
}

std::vector<XmlNode> caller_identity(services::iam::directory::IamComponents& iam,
                                     const VerifiedIdentity& caller, const QueryParams&) {
    std::vector<XmlNode> result;
    result.push_back(XmlNode::leaf("Arn", caller.arn));
    result.push_back(XmlNode::leaf("Account", account_of(caller.arn)));
    result.push_back(XmlNode::leaf("UserId", iam.sessions().identity_user_id(caller)));
    return result;
}

using Handler = std::vector<XmlNode> (*)(services::iam::directory::IamComponents& iam,
                                         const VerifiedIdentity& caller, const QueryParams& params);
using Operation = models::operation_table::Operation<Handler>;

// AssumeRole reads, as the audit counts it: it changes nothing stored.
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"AssumeRole", true, assume_role},
    {"GetCallerIdentity", true, caller_identity},
});
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

void note_assume_role(std::string_view role_arn, const AwsError* refusal) {
    if (refusal != nullptr && refusal->code != "AccessDenied") return;
    services::observability::note_decision(models::authorization::TargetDecision{
        "sts:AssumeRole", std::string(role_arn),
        refusal == nullptr ? models::authorization::Verdict::Allowed
                           : models::authorization::Verdict::ExplicitDeny});
}

StsEndpoint::StsEndpoint(
    std::shared_ptr<const models::caller_authority::CallerAuthority> authority,
    std::shared_ptr<services::iam::directory::IamComponents> iam)
    : authority_(std::move(authority)), iam_(std::move(iam)), reply_(std::string(sts_namespace)) {}

models::request::Protocol StsEndpoint::protocol(const AwsRequest&) const {
    return models::request::Protocol::Query;
}

AwsResponse StsEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "STS request", [&] { return answer(request); },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

AwsResponse StsEndpoint::answer(const AwsRequest& request) const {
    protocol::query::refuse_foreign_body(request);
    const auto decoded =
        models::request::parameters_of(request, models::request::Protocol::Query);
    const auto& params = decoded->pairs();
    if (auto version = params.get("Version"); version && *version != sts_version) {
        throw AwsError("InvalidParameterValue", "Unsupported STS API version", 400);
    }
    if (!authority_ || !iam_) throw AwsError::internal("The STS endpoint has no IAM directory");
    // The gateway has checked the signature already; a call it let through unverified (a key
    // nobody owns, where the mode allows that) is refused here as in every mode.
    auto identity = gateway_identity(request);
    if (!identity) {
        identity =
            authority_->authenticate(raw_call(request), "sts", models::config::IamEnforcement::All);
    }
    if (!identity) throw AwsError("AccessDenied", "A verified caller is required", 403);

    const auto action = params.required("Action");
    const auto* operation = operations_table.find(action);
    if (operation == nullptr) throw AwsError("InvalidAction", "Unsupported STS operation", 400);
    return reply_.success(action, request.request_id, operation->handler(*iam_, *identity, params));
}

}  // namespace quoravin::routes::sts
