/*
 * Chooses the permission targets of a regional request by a chain of rules in which the first
 * match returns. Fixed "*" answers come first, then multi-region access points, buckets created on
 * an Outpost, Outposts access points, and last the operations on an Outposts bucket. A rule whose
 * input members are missing or ill-typed lets the request fall through to the next, and nullopt at
 * the end means that no rule applied. The order matters because operation names overlap and one
 * input can satisfy several rules.
 */
#include "routes/s3control/regional_targets.hpp"

#include <array>
#include <utility>

#include "models/iam/acting.hpp"
#include "models/json/members.hpp"
#include "models/s3control/arns.hpp"
#include "services/s3control/members.hpp"

namespace quoravin::routes::s3control {

using models::s3control::Member;
using nlohmann::json;

namespace {

// The action of an Outposts bucket operation, after "s3-outposts:".
std::string bucket_action(std::string_view operation) {
    // Several operations share one action, and deletions are judged by the Put action:
    // DeleteBucketLifecycleConfiguration needs PutLifecycleConfiguration, just as
    // PutBucketLifecycleConfiguration does.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> renamed = {{
        {"DeleteBucketTagging", "PutBucketTagging"},
        {"GetBucketReplication", "GetReplicationConfiguration"},
        {"PutBucketReplication", "PutReplicationConfiguration"},
        {"DeleteBucketReplication", "PutReplicationConfiguration"},
        {"GetBucketLifecycleConfiguration", "GetLifecycleConfiguration"},
        {"PutBucketLifecycleConfiguration", "PutLifecycleConfiguration"},
        {"DeleteBucketLifecycleConfiguration", "PutLifecycleConfiguration"},
    }};
    for (const auto& [name, action] : renamed) {
        if (name == operation) return std::string(action);
    }
    // Names outside the table are their own action, as with GetBucket.
    return std::string(operation);
}

bool contains(std::string_view operation, std::string_view part) {
    return operation.find(part) != std::string_view::npos;
}

// Takes the first text found in "Name", in "Name" within "Details", and in "Mrap", and turns it
// into an ARN through the lookup. "RequestTokenARN" is read only when none of them is there, and
// is used as it stands.
RegionalTargets mrap_targets(std::string_view operation, const json& input,
                             const MrapArn& mrap_arn) {
    const std::string* name = models::json::text_member(input, "Name");
    if (name == nullptr) {
        if (const json* details = services::s3control::members_of(input).find("Details");
            details != nullptr) {
            name = models::json::text_member(*details, "Name");
        }
    }
    if (name == nullptr) name = models::json::text_member(input, "Mrap");
    // Stays "*" when a name is given but the lookup knows no ARN for it; the token is not tried in
    // that case.
    std::string resource = "*";
    if (name != nullptr) {
        // An empty std::function throws when called, so it is tested first and treated like a name
        // without an ARN.
        if (auto arn = mrap_arn ? mrap_arn(*name) : std::nullopt) resource = std::move(*arn);
    } else if (const auto* token = models::json::text_member(input, "RequestTokenARN")) {
        resource = *token;
    }
    return {{"s3:" + std::string(operation), std::move(resource)}};
}

}  // namespace

bool outposts_bucket_arn(const json& value) {
    // The type test has to come first, since get_ref throws on a value that is not a string. The
    // text "arn:aws:s3-outposts:" has exactly 20 bytes and so already counts.
    return value.is_string() && value.get_ref<const std::string&>().size() >= 20 &&
           value.get_ref<const std::string&>().starts_with(
               models::s3control::outposts_arn_prefix());
}

std::optional<RegionalTargets> regional_targets(
    std::string_view operation, const json& input, std::string_view region,
    std::string_view account, const models::config::LocalRegionalConfig* config,
    const services::s3control::resolution::Index& access_points, const MrapArn& mrap_arn) {
    // Points into the input and is null without the member; outposts_bucket being true implies
    // that it can be dereferenced as a string.
    const json* bucket = services::s3control::members_of(input).find("Bucket");
    const bool outposts_bucket = bucket != nullptr && outposts_bucket_arn(*bucket);
    if (operation == "ListRegionalBuckets") {
        return RegionalTargets{{"s3-outposts:ListRegionalBuckets", "*"}};
    }
    // Has to precede the bucket rule at the end, which would answer with the bucket's ARN instead
    // of "*".
    if (operation == "ListAccessPoints" &&
        (models::json::text_member(input, "OutpostId") != nullptr || outposts_bucket)) {
        return RegionalTargets{{"s3-outposts:ListAccessPoints", "*"}};
    }
    // These names also contain "AccessPoint", so they must be taken out before the Outposts lookup
    // by name further down.
    if (contains(operation, "MultiRegionAccessPoint"))
        return mrap_targets(operation, input, mrap_arn);
    if (operation == "CreateBucket") {
        const auto* outpost = models::json::text_member(input, "OutpostId");
        const auto* name = models::json::text_member(input, "Bucket");
        if (outpost != nullptr && name != nullptr) {
            // Stays empty without a configuration or for an Outpost it does not list. The Outpost
            // op-9 with bucket b1 then gives
            // arn:aws:s3-outposts::000000000000:outpost/op-9/bucket/b1 for that account.
            std::string outpost_region;
            if (config != nullptr) {
                if (const auto found = config->outposts.find(*outpost);
                    found != config->outposts.end()) {
                    outpost_region = found->second.region;
                }
            }
            return RegionalTargets{
                {"s3-outposts:CreateBucket",
                 models::s3control::outposts_arn(outpost_region, account,
                                                 "outpost/" + *outpost + "/bucket/" + *name)}};
        }
    }
    if (contains(operation, "AccessPoint")) {
        if (const auto* name = models::json::text_member(input, "Name")) {
            if (const auto* record = access_points.outposts_access_point(region, *name)) {
                return RegionalTargets{{"s3-outposts:" + std::string(operation),
                                        record->value("AccessPointArn", std::string())}};
            }
            // The new access point is not in the index yet, so its ARN is built from the bucket's:
            // what precedes "/bucket/" followed by "/accesspoint/" and the name. The request needs
            // the action on both the access point and the bucket.
            if (operation == "CreateAccessPoint" && outposts_bucket) {
                const auto& bucket_arn = bucket->get_ref<const std::string&>();
                const auto cut = bucket_arn.find("/bucket/");
                const auto outpost = bucket_arn.substr(0, cut);
                return RegionalTargets{
                    {"s3-outposts:CreateAccessPoint", outpost + "/accesspoint/" + *name},
                    {"s3-outposts:CreateAccessPoint", bucket_arn}};
            }
        }
    }
    // Also reached by access point operations whose name was not found: GetAccessPoint with an
    // unknown "Name" and an Outposts "Bucket" is judged on the bucket.
    if (outposts_bucket) {
        const auto& bucket_arn = bucket->get_ref<const std::string&>();
        RegionalTargets out{{"s3-outposts:" + bucket_action(operation), bucket_arn}};
        if (operation == "PutBucketReplication") {
            if (const json* configuration =
                    services::s3control::members_of(input).find("ReplicationConfiguration")) {
                // A "Role" that is missing or no text adds no target, and the bucket's own target
                // stands alone.
                if (const auto* role = models::json::text_member(*configuration, "Role")) {
                    out.push_back(models::iam::acting::target(
                        models::iam::acting::site("s3-outposts", "PutBucketReplication",
                                                  models::iam::acting::pass_role_action),
                        *role));
                }
            }
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::s3control
