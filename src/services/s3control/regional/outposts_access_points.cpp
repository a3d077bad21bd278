// CreateAccessPoint on an Outposts bucket: the first family of the S3 Control chain. The access
// point is a record of `access_points` under "<region>/<name>" that names the bucket's backing
// bucket as "Bucket" and carries the bucket ARN, the Outpost and the VPC; the general access
// point family serves reading, listing and deleting it.
#include <algorithm>

#include "models/date_time.hpp"
#include "models/json/members.hpp"
#include "models/s3control/access_point_records.hpp"
#include "models/s3control/arns.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"
#include "services/s3control/regional/component.hpp"
#include "services/s3control/regional/helpers.hpp"

namespace quoravin::services::s3control {

namespace {

using nlohmann::json;

// The access point's public access block: the input's (any value), else all four switches set;
// every switch must be present and true.
json blocked_public_access(const std::optional<json>& given) {
    json block = given ? *given
                       : json{{"BlockPublicAcls", true},
                              {"IgnorePublicAcls", true},
                              {"BlockPublicPolicy", true},
                              {"RestrictPublicBuckets", true}};
    regional::validate_block(block);
    for (const char* flag :
         {"BlockPublicAcls", "IgnorePublicAcls", "BlockPublicPolicy", "RestrictPublicBuckets"}) {
        if (block.value(flag, json()) != json(true)) {
            throw AwsError("InvalidRequest",
                           "Local Outposts access points require public access blocked", 400);
        }
    }
    return block;
}

}  // namespace

bool regional::Outposts::names_outposts_bucket(const Text& bucket) {
    if (bucket.refusal() != nullptr) return false;
    const auto& text = *bucket;
    return text.size() > models::s3control::outposts_arn_prefix().size() &&
           text.starts_with(models::s3control::outposts_arn_prefix());
}

json regional::Outposts::create_access_point(const CreateOutpostsAccessPoint& input,
                                             const std::string& region) {
    if (!names_outposts_bucket(input.bucket)) throw unserved_operation();
    const auto& bucket_arn = *input.bucket;
    const auto bucket = typed_bucket_record(bucket_arn);
    if (!bucket) throw AwsError("NoSuchBucket", "Outposts bucket does not exist", 404);
    if (bucket->region != region) {
        throw AwsError("InvalidRequest", "Outposts AP region mismatch", 400);
    }
    const auto& outpost_id = bucket->outpost_id;
    const auto& configured = outpost(outpost_id, region);
    active_endpoint(outpost_id, region);
    const json& vpc = input.vpc_configuration;
    if (text(vpc, "VpcId") != configured.vpc_id) {
        throw AwsError("InvalidRequest", "Outposts AP requires configured VPC", 400);
    }
    if (const auto& owner = input.bucket_account_id; owner && *owner != state_.account()) {
        throw access_denied();
    }
    if (const auto& named = input.outpost_id; named && *named != outpost_id) {
        throw access_denied();
    }
    const auto& name = *input.name;
    regional::name(name);
    auto uuid = state_.ids().uuid();
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    const auto arn = models::s3control::outposts_arn(
        region, state_.account(), "outpost/" + outpost_id + "/accesspoint/" + name);
    const auto alias = name + "-" + uuid + "-s3alias";
    models::s3control::AccessPointRecord point;
    point.name = name;
    point.region = region;
    point.creation_date =
        models::date_time::rfc3339(state_.clock().now(), models::date_time::Zone::Numeric);
    point.bucket = bucket->backing_bucket;
    point.bucket_account_id = state_.account();
    point.network_origin = "VPC";
    point.access_point_arn = arn;
    point.alias = alias;
    point.endpoints = {{"ipv4", configured.route.origin}};
    point.public_access_block = blocked_public_access(input.public_access_block_configuration);
    point.bucket_arn = bucket_arn;
    point.outpost_id = outpost_id;
    point.vpc_configuration = vpc;
    const auto stored = models::s3control::record(point.to_json());
    const auto key = region + "/" + name;
    return state_.transact([&](Shared::Transaction& change, const Book&) {
        // The bucket may have gone since it was read: no access point outlives its bucket.
        const json* still = change.state().find(Member::regional, bucket_arn);
        if (still == nullptr || !still->is_object() ||
            !regional::text_is(*still, "Kind", regional::outposts_bucket_kind)) {
            throw AwsError("NoSuchBucket", "Outposts bucket does not exist", 404);
        }
        if (change.state().find(Member::access_points, key) != nullptr) {
            throw AwsError("AccessPointAlreadyExists", "Access point already exists", 409);
        }
        change.put(Member::access_points, key, stored);
        return json{{"AccessPointArn", arn}, {"Alias", alias}};
    });
}

}  // namespace quoravin::services::s3control
