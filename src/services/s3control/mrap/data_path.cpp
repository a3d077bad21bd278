// The data path of multi-region access points: the member bucket that serves a request
// addressed to an MRAP (chosen once per request), the resource side of the decision on
// regional resources, and the permission targets of regional S3 Control requests.
#include <algorithm>
#include <utility>

#include "models/s3control/arns.hpp"
#include "services/context/members.hpp"
#include "services/s3control/mrap/component.hpp"
#include "services/s3control/mrap/host.hpp"
#include "services/s3control/shared.hpp"

namespace quoravin::services::s3control {

using json = nlohmann::json;
using models::authorization::ResourceAuthorization;
using models::s3control::AccessPointResolution;

namespace {

// A route without a string Region yields "" and therefore sorts before the others.
std::string region_of(const json& route) {
    const auto region = route.find("Region");
    return region != route.end() && region->is_string() ? region->get<std::string>() : "";
}

}  // namespace

// The order of trimming matters: a port hides trailing dots, and a dot hides the suffix.
// "x.mrap.s3.localhost.:4566" loses its port, then its dot, then the local suffix, leaving
// "x.mrap". At most one suffix is removed.
std::string mrap::host_name(std::string_view address) {
    auto host = address.substr(0, address.find(':'));
    while (host.ends_with('.')) host.remove_suffix(1);
    if (host.ends_with(resolution::local_host_suffix)) {
        host.remove_suffix(resolution::local_host_suffix.size());
    } else if (host.ends_with(global_host_suffix)) {
        host.remove_suffix(global_host_suffix.size());
    }
    return std::string(host);
}

std::optional<AccessPointResolution> mrap::MultiRegion::resolve(std::string_view name) const {
    const auto host = mrap::host_name(name);
    const bool arn = name.starts_with("arn:");
    // Only an MRAP's alias ("<hex>.mrap", as every MRAP is made) or its ARN resolves: the host of
    // any other request, which every service's routing asks about, is answered without the state.
    if (!arn && !host.ends_with(".mrap")) return std::nullopt;
    // host_name cuts an ARN at its first colon, leaving "arn", so ARNs are looked up whole. An
    // alias is looked up bare, which lets its spellings with different ports or suffixes share one
    // kept choice.
    const auto key = arn ? std::string(name) : host;
    // A choice already made in this request is returned without a lookup or a probe, so one
    // request keeps to one bucket.
    if (auto kept = context::chosen_member(key)) return kept;
    const auto record = find(key);
    if (!record) {
        // An ARN that lacks the multi-region prefix, such as a regional access point's, is not
        // refused but answered with none.
        if (host.ends_with(".mrap") ||
            name.starts_with(models::s3control::multi_region_arn_prefix())) {
            throw AwsError("NoSuchMultiRegionAccessPoint", "Regional resource does not exist", 404);
        }
        return std::nullopt;
    }
    const auto alias = record->find("Alias");
    const auto own_arn = record->find("Arn");
    const bool by_alias = alias != record->end() && alias->is_string() && *alias == host;
    const bool by_arn = own_arn != record->end() && own_arn->is_string() && *own_arn == name;
    // find also matches on an MRAP's name, which must not resolve, so the match is confirmed
    // against the alias or ARN.
    if (!by_alias && !by_arn) return std::nullopt;
    std::vector<json> active;
    if (const auto routes = record->find("Routes"); routes != record->end() && routes->is_array()) {
        for (const auto& route : *routes) {
            if (route.is_object() && mrap::active(route)) active.push_back(route);
        }
    }
    // Stable, so routes that share a region keep the order of the record.
    std::stable_sort(active.begin(), active.end(), [](const json& left, const json& right) {
        return region_of(left) < region_of(right);
    });
    for (const auto& route : active) {
        const auto bucket = text(route, "Bucket");
        try {
            // Called for its refusal alone: any AwsError passes over the route. Routes after the
            // first that passes are not checked.
            member(bucket);
        } catch (const AwsError&) {
            continue;
        }
        AccessPointResolution out;
        out.bucket = bucket;
        out.name = text(*record, "Name");
        out.arn = text(*record, "Arn");
        if (const auto policy = record->find("Policy");
            policy != record->end() && policy->is_string()) {
            out.policy = policy->get<std::string>();
        }
        out.access_point_block = record->value("PublicAccessBlock", json());
        // Noted under the ARN too, so a later step of the request that asks by ARN after one that
        // asked by alias gets the same bucket. Only a success is noted.
        context::note_member(key, out);
        context::note_member(out.arn, out);
        return out;
    }
    throw AwsError("ServiceUnavailable", "No reachable active MRAP member", 503);
}

ResourceAuthorization mrap::MultiRegion::authorization(std::string_view region,
                                                       std::string_view resource) const {
    auto record = find(resource);
    if (!record) {
        const auto state = state_.snapshot();
        // Outposts bucket records are keyed by the bucket's ARN, so the resource is cut at its
        // first "/object/"; later ones belong to the object key. The record is copied because the
        // snapshot is released at the end of this block.
        const auto* found = state->find(models::s3control::Member::regional,
                                        std::string(resource.substr(0, resource.find("/object/"))));
        if (found != nullptr) record = *found;
    }
    ResourceAuthorization out;
    if (record && record->is_object()) {
        if (const auto policy = record->find("Policy");
            policy != record->end() && policy->is_string()) {
            const auto compiled = state_.policies().get(policy->get<std::string>());
            out.policies.push_back({std::string(resource), compiled->text, compiled->reading});
        }
    }
    // Set even when no record or policy was found, since conditions elsewhere may test the region.
    out.context["aws:RequestedRegion"] = {std::string(region)};
    return out;
}

}  // namespace quoravin::services::s3control
