#include "routes/sts/sts.hpp"

#include <algorithm>

#include "models/request_parameters.hpp"
#include "routes/gateway/raw_call.hpp"
#include "models/query.hpp"
#include "routes/protocol/query.hpp"
#include "services/iam/directory.hpp"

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

// AssumeRole's own checks of its parameters. Issuing the session needs roles and their trust
// policies, which this installation does not have yet, so a well-formed request is refused as
// not implemented and nothing is stored.
std::vector<XmlNode> assume_role(const QueryParams& params) {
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
    for (const auto& member : params.nested("PolicyArns")) member.required("arn");
    params.required("RoleArn");
    params.required("RoleSessionName");
    params.integer("DurationSeconds");
    throw AwsError("NotImplemented", "AssumeRole is not implemented: roles cannot be assumed yet",
                   501);
}

}  // namespace

StsEndpoint::StsEndpoint(std::shared_ptr<const services::iam::directory::Iam> iam)
    : iam_(std::move(iam)), reply_(std::string(sts_namespace)) {}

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
    if (!iam_) throw AwsError::internal("The STS endpoint has no IAM directory");
    const auto identity =
        iam_->authenticate(raw_call(request), "sts", models::config::IamEnforcement::All);
    if (!identity) throw AwsError("AccessDenied", "A verified caller is required", 403);

    const auto action = params.required("Action");
    std::vector<XmlNode> result;
    if (action == "GetCallerIdentity") {
        result.push_back(XmlNode::leaf("Arn", identity->arn));
        result.push_back(XmlNode::leaf("Account", account_of(identity->arn)));
        result.push_back(XmlNode::leaf("UserId", iam_->identity_user_id(*identity)));
    } else if (action == "AssumeRole") {
        result = assume_role(params);
    } else {
        throw AwsError("InvalidAction", "Unsupported STS operation", 400);
    }
    return reply_.success(action, request.request_id, std::move(result));
}

}  // namespace quoravin::routes::sts
