/*
 * Resolves addresses to access points, moves a request to its member bucket's region and builds
 * the resource side of its authorization. `reroute` keeps the addressed region in a request header
 * before it replaces the region; `requested_region` reads it back, and `authorization` uses it
 * both to look up the policy and to fill the context. Where that header is absent, the request's
 * own region serves for both.
 */
#include "routes/s3/mrap.hpp"

#include "models/internal_headers.hpp"
#include "models/s3/arns.hpp"
#include "routes/s3/request_facts.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/grants.hpp"

namespace quoravin::routes::s3::mrap {

using models::authorization::ResourceAuthorization;
using models::s3::multi_region_arn;
using models::s3control::AccessPointResolution;

std::optional<AccessPointResolution> resolve_address(const services::s3control::S3Control& control,
                                                     std::string_view reference) {
    if (auto found = control.mraps().resolve(reference)) return found;
    return control.access_points().resolve(reference);
}

void reroute(const services::s3::S3Components& s3, AwsRequest& request,
             const AccessPointResolution& found) {
    if (!multi_region_arn(found.arn)) return;
    // This must come before the region is replaced. A second call on the same request would store
    // the member bucket's region here and lose the addressed one.
    request.headers[std::string(models::request::s3_requested_region_header)] =
        request.region.name();
    request.region = models::region::Region(s3.bucket(found.bucket)->region);
}

std::string requested_region(const AwsRequest& request) {
    if (const auto header = request.header(models::request::s3_requested_region_header)) {
        return std::string(*header);
    }
    return request.region.name();
}

std::optional<ResourceAuthorization> authorization(const services::s3::S3Components& s3,
                                                   const services::s3control::S3Control& control,
                                                   const AwsRequest& request,
                                                   std::string_view action,
                                                   std::string_view resource) {
    // The first "/object/" splits the resource, so a key that contains the same text stays whole:
    // after the ARN, "/object/a/object/b" gives the key "a/object/b". The 8 below is the length of
    // that separator.
    const auto cut = resource.find("/object/");
    const auto reference = resource.substr(0, cut);
    if (!multi_region_arn(reference) || reference.find(":accesspoint/") == std::string_view::npos) {
        return std::nullopt;
    }
    const auto found = control.mraps().resolve(reference);
    if (!found) return std::nullopt;
    const auto key = cut == std::string_view::npos ? std::string_view() : resource.substr(cut + 8);
    const auto bucket_resource = models::s3::object_arn(found->bucket, key);
    const auto target = authorization_request(request, action, bucket_resource);
    auto out = s3.access_control().authorization(request_facts(target), bucket_resource);
    // The bucket's own policies are dropped even when the access point has none, so in that case
    // the result carries no policy.
    out.policies.clear();
    if (found->policy) {
        const auto regional = control.mraps().authorization(requested_region(request), found->arn);
        out.policies = regional.policies;
    }
    out.context["s3:DataAccessPointArn"] = {found->arn};
    out.context["s3:DataAccessPointAccount"] = {s3.account()};
    out.context["aws:RequestedRegion"] = {requested_region(request)};
    return out;
}

}  // namespace quoravin::routes::s3::mrap
