/*
 * Carries authorization between S3 and S3 on Outposts names in both directions. rewrite() turns
 * targets that resolve to an Outposts resource into the "s3-outposts:" form, and authorization()
 * maps such a resource back to its backing bucket and key to gather the S3 context and policies
 * that apply. The two share replace_first for the action's prefix.
 */
#include "routes/s3/outposts.hpp"

#include "models/s3/arns.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/backing.hpp"
#include "routes/s3/request_facts.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/grants.hpp"

namespace quoravin::routes::s3::outposts {

namespace {

// `action` with its first `from` replaced by `to`.
std::string replace_first(std::string action, std::string_view from, std::string_view to) {
    // Text without a match comes back unchanged: "s3-outposts:GetObject" holds no "s3:", so it is
    // not prefixed twice.
    if (const auto at = action.find(from); at != std::string::npos) {
        action.replace(at, from.size(), to);
    }
    return action;
}

}  // namespace

std::optional<Targets> rewrite(const services::s3control::S3Control& control, Targets targets) {
    bool rewritten = false;
    for (auto& target : targets) {
        // A view into target.resource, not to be used once that string is replaced below.
        const std::string_view resource = target.resource;
        if (const auto named = backing::s3_resource(resource)) {
            std::optional<std::string> outposts;
            try {
                outposts = control.outposts().dataplane_resource(named->bucket, named->key);
            } catch (const AwsError& error) {
                // An unknown bucket is no failure here: outposts stays empty and the target is
                // kept as it was.
                if (error.code != "NoSuchBucket") throw;
            }
            if (!outposts) continue;
            target.resource = std::move(*outposts);
            target.action = replace_first(std::move(target.action), "s3:", "s3-outposts:");
            rewritten = true;
        } else if (models::s3::outposts_arn(resource)) {
            target.action = replace_first(std::move(target.action), "s3:", "s3-outposts:");
            rewritten = true;
        }
    }
    // Nothing tells the caller that no target changed.
    if (!rewritten) return std::nullopt;
    return targets;
}

std::optional<models::authorization::ResourceAuthorization> authorization(
    const services::s3::S3Components& s3, const services::s3control::S3Control& control,
    const AwsRequest& request, std::string_view action, std::string_view resource) {
    // Access points, like resources outside Outposts, are left to the caller.
    if (!models::s3::outposts_arn(resource) ||
        resource.find("/accesspoint/") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto backing = control.outposts().backing_resource(resource);
    if (!backing) throw models::s3::operation::not_supported();
    const auto s3_resource = models::s3::object_arn(backing->first, backing->second);
    const auto s3_action = replace_first(std::string(action), "s3-outposts:", "s3:");
    const auto target = authorization_request(request, s3_action, s3_resource);
    auto out = s3.access_control().authorization(request_facts(target), s3_resource);
    auto regional = control.mraps().authorization(request.region.name(), resource);
    // On a shared name the regional value wins, whereas policies from both sources are kept.
    for (auto& [name, values] : regional.context) out.context[name] = std::move(values);
    for (auto& policy : regional.policies) out.policies.push_back(std::move(policy));
    return out;
}

}  // namespace quoravin::routes::s3::outposts
