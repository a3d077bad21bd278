#include "routes/ecr/ecr_endpoint.hpp"

#include <array>
#include <set>

#include "routes/ecr/decode.hpp"
#include "routes/ecr/encode.hpp"
#include "services/ecr/ecr.hpp"

namespace quoravin::routes::ecr {

namespace {

using models::region::Region;
using nlohmann::json;

// The operations of the API that this endpoint does not provide yet.
constexpr std::array<std::string_view, 5> unprovided{
    "PutImage", "ListImages", "BatchGetImage", "DescribeImages", "BatchDeleteImage"};

AwsError not_implemented(std::string_view operation) {
    return AwsError("NotImplemented", "ECR " + std::string(operation) + " is not implemented yet",
                    501);
}

AwsError unknown_target(std::string_view target) {
    return AwsError("UnknownOperationException",
                    "Unknown X-Amz-Target '" + std::string(target) + "' for ECR", 400);
}

json repository_reply(const services::ecr::Repository& repository) {
    return json{{"repository", encode::repository(repository)}};
}

}  // namespace

std::optional<std::string> operation_of(const AwsRequest& request) {
    const auto target = request.header("x-amz-target");
    if (!target || !target->starts_with(target_prefix)) return std::nullopt;
    return target->substr(target_prefix.size());
}

EcrEndpoint::EcrEndpoint(std::shared_ptr<services::ecr::Ecr> service)
    : service_(std::move(service)) {}

models::request::Protocol EcrEndpoint::protocol(const AwsRequest&) const {
    return models::request::Protocol::Json;
}

AwsResponse EcrEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "ECR request",
        [&] {
            const auto action = operation_of(request);
            // The body is read whatever the target; a bad target still wins over a bad body.
            json body;
            try {
                body = decode::body(request.body.view());
            } catch (const AwsError&) {
                if (!action) throw unknown_target(request.header("x-amz-target").value_or(""));
                throw;
            }
            if (!action) throw unknown_target(request.header("x-amz-target").value_or(""));
            return reply_.success(request.request_id, dispatch(*action, request.region, body));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

json EcrEndpoint::dispatch(const std::string& action, const Region& region,
                           const json& body) const {
    if (action == "GetAuthorizationToken") return authorization_token();
    if (action == "CreateRepository") return create_repository(region, body);
    if (action == "DeleteRepository") return delete_repository(region, body);
    if (action == "DescribeRepositories") return describe_repositories(region, body);
    if (action == "PutImageTagMutability") return put_tag_mutability(region, body);
    if (action == "PutImageScanningConfiguration") return put_scanning(region, body);
    if (action == "StartImageScan") return scan(region, body, false);
    if (action == "DescribeImageScanFindings") return scan(region, body, true);
    for (const auto unbuilt : unprovided) {
        if (action == unbuilt) throw not_implemented(action);
    }
    if (auto answered = route_metadata(action, region, body)) return std::move(*answered);
    throw AwsError::unsupported_operation("ecr", action);
}

json EcrEndpoint::create_repository(const Region& region, const json& body) const {
    const auto created = decode::new_repository(body);
    service_->refuse_duplicate(region, created.name);
    // The registry must run before a repository can hold images; a failure stores nothing.
    service_->host().ensure();
    const auto repository = service_->repository_from(region, created);
    service_->insert(repository);
    return repository_reply(repository);
}

json EcrEndpoint::delete_repository(const Region& region, const json& body) const {
    const auto name = decode::name(body);
    const auto* force_member = body.is_object() && body.contains("force") ? &body.at("force")
                                                                          : nullptr;
    const bool force = force_member != nullptr && force_member->is_boolean() &&
                       force_member->get<bool>();
    const auto repository = service_->open(region, name);
    const auto digests = service_->image_digests(repository);
    if (!digests.empty() && !force) {
        throw AwsError("RepositoryNotEmptyException",
                       "The repository with name '" + name.as_str() + "' in registry with id '" +
                           service_->account() +
                           "' cannot be deleted because it still contains images",
                       400);
    }
    // Manifests first, the catalog entry last: a failed delete leaves the repository listed.
    service_->delete_manifests(repository, digests);
    service_->remove(region, name);
    return repository_reply(repository);
}

json EcrEndpoint::describe_repositories(const Region& region, const json& body) const {
    const auto names = decode::names(body);
    auto listed = json::array();
    for (const auto& repository : service_->repositories(region, names)) {
        listed.push_back(encode::repository(repository));
    }
    return json{{"repositories", std::move(listed)}};
}

json EcrEndpoint::put_tag_mutability(const Region& region, const json& body) const {
    const auto mutability =
        models::ecr::TagMutability::parse(decode::required(body, "imageTagMutability"));
    const auto name = decode::name(body);
    const auto repository = service_->put_tag_mutability(region, name, mutability);
    return about(name, {{"imageTagMutability", std::string(repository.tag_mutability.text())}});
}

json EcrEndpoint::put_scanning(const Region& region, const json& body) const {
    bool scan_on_push = false;
    if (body.is_object() && body.contains("imageScanningConfiguration")) {
        const auto& configuration = body.at("imageScanningConfiguration");
        if (configuration.is_object() && configuration.contains("scanOnPush") &&
            configuration.at("scanOnPush").is_boolean()) {
            scan_on_push = configuration.at("scanOnPush").get<bool>();
        }
    }
    const auto name = decode::name(body);
    const auto repository = service_->put_scan_on_push(region, name, scan_on_push);
    return about(name, {{"imageScanningConfiguration", {{"scanOnPush", repository.scan_on_push}}}});
}

std::optional<json> EcrEndpoint::route_metadata(const std::string& action, const Region& region,
                                                const json& body) const {
    if (action == "TagResource") {
        const auto arn = decode::required(body, "resourceArn");
        service_->tag_resource(arn, decode::tags(body));
        return json::object();
    }
    if (action == "UntagResource") {
        const auto keys = decode::strings(body, "tagKeys");
        service_->untag_resource(decode::required(body, "resourceArn"), keys);
        return json::object();
    }
    if (action == "ListTagsForResource") {
        return json{
            {"tags", encode::tags(service_->tags(decode::required(body, "resourceArn")))}};
    }
    if (action == "SetRepositoryPolicy") return put_policy(region, body, false);
    if (action == "PutLifecyclePolicy") return put_policy(region, body, true);
    if (action == "GetRepositoryPolicy") return policy(region, body, false, false);
    if (action == "GetLifecyclePolicy") return policy(region, body, true, false);
    if (action == "DeleteRepositoryPolicy") return policy(region, body, false, true);
    if (action == "DeleteLifecyclePolicy") return policy(region, body, true, true);
    return std::nullopt;
}

namespace {

std::string_view policy_member(bool lifecycle) {
    return lifecycle ? "lifecyclePolicyText" : "policyText";
}

}  // namespace

json EcrEndpoint::put_policy(const Region& region, const json& body, bool lifecycle) const {
    const auto text = decode::required(body, policy_member(lifecycle));
    const auto name = decode::name(body);
    auto stored = service_->put_policy(region, name, lifecycle, text);
    return about(name, {{std::string(policy_member(lifecycle)), std::move(stored)}});
}

json EcrEndpoint::policy(const Region& region, const json& body, bool lifecycle,
                         bool remove) const {
    const auto name = decode::name(body);
    auto text = remove ? service_->delete_policy(region, name, lifecycle)
                       : service_->policy(region, name, lifecycle);
    return about(name, {{std::string(policy_member(lifecycle)), std::move(text)}});
}

json EcrEndpoint::scan(const Region& region, const json& body, bool findings) const {
    const auto name = decode::name(body);
    const auto requested = decode::requested_image(
        body.is_object() && body.contains("imageId") ? body.at("imageId") : json());
    const auto result = service_->image_scan(region, name, requested);
    json more{{"imageId", encode::image_id(result.image_id)},
              {"imageScanStatus", encode::scan_status()}};
    if (findings) more["imageScanFindings"] = encode::scan_findings(result.scanned_at);
    return about(name, more);
}

json EcrEndpoint::authorization_token() const {
    const auto granted = service_->authorization();
    return json{{"authorizationData",
                 json::array({encode::authorization(granted.token, granted.proxy_endpoint,
                                                    granted.expires_at)})}};
}

json EcrEndpoint::about(const models::ecr::RepositoryName& name, const json& more) const {
    json out{{"registryId", service_->account()}, {"repositoryName", name.as_str()}};
    if (more.is_object()) {
        for (const auto& member : more.items()) out[member.key()] = member.value();
    }
    return out;
}

}  // namespace quoravin::routes::ecr
