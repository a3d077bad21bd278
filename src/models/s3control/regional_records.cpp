/*
 * Converts five record types to and from the JSON objects they are stored as. Each from_json tests
 * "Kind" first, then fills a local record and returns it only when the needed members are there in
 * the right form, so a failure gives nullopt and not a half-filled record. Each to_json writes the
 * same names back and leaves out an optional member whose field is empty. The two methods of a
 * type must agree on the names, or a record would change on its way through.
 */
#include "models/s3control/regional_records.hpp"

#include "models/s3control/record_members.hpp"

namespace quoravin::models::s3control {

using nlohmann::json;
using namespace record_members;

json OutpostsEndpoint::to_json() const {
    // kind is the type's constant, so what is written here passes of_kind on the next read.
    // nlohmann's default objects sort their keys, so the order of this list does not reach the
    // stored text.
    return {{"Kind", kind},
            {"Region", region},
            {"EndpointArn", endpoint_arn},
            {"OutpostsId", outposts_id},
            {"CidrBlock", cidr_block},
            {"Status", status},
            {"CreationTime", creation_time},
            {"NetworkInterfaces", network_interfaces},
            {"VpcId", vpc_id},
            {"SubnetId", subnet_id},
            {"SecurityGroupId", security_group_id},
            {"AccessType", access_type},
            {"Origin", origin}};
}

std::optional<OutpostsEndpoint> OutpostsEndpoint::from_json(const json& stored) {
    if (!of_kind(stored, kind)) return std::nullopt;
    OutpostsEndpoint out;
    // Both iterators are compared with end() in the condition below and dereferenced only after it
    // has passed.
    const auto created = stored.find("CreationTime");
    const auto interfaces = stored.find("NetworkInterfaces");
    if (!text_into(stored, "Region", out.region) ||
        !text_into(stored, "EndpointArn", out.endpoint_arn) ||
        !text_into(stored, "OutpostsId", out.outposts_id) ||
        !text_into(stored, "CidrBlock", out.cidr_block) ||
        !text_into(stored, "Status", out.status) || created == stored.end() ||
        !created->is_number_integer() || interfaces == stored.end() ||
        !text_into(stored, "VpcId", out.vpc_id) || !text_into(stored, "SubnetId", out.subnet_id) ||
        !text_into(stored, "SecurityGroupId", out.security_group_id) ||
        !text_into(stored, "AccessType", out.access_type) ||
        !text_into(stored, "Origin", out.origin)) {
        return std::nullopt;
    }
    out.creation_time = created->get<std::int64_t>();
    // Any JSON value is accepted here, so only a missing "NetworkInterfaces" refuses the record.
    out.network_interfaces = *interfaces;
    return out;
}

json OutpostsBucketRecord::to_json() const {
    json out{{"Kind", kind},
             {"Bucket", bucket},
             {"BucketArn", bucket_arn},
             {"BackingBucket", backing_bucket},
             {"Region", region},
             {"OutpostId", outpost_id},
             {"CreationDate", creation_date}};
    // Without a policy the member is left out. A null in its place would be refused by from_json,
    // which accepts a missing "Policy" or a text.
    if (policy) out["Policy"] = *policy;
    return out;
}

std::optional<OutpostsBucketRecord> OutpostsBucketRecord::from_json(const json& stored) {
    if (!of_kind(stored, kind)) return std::nullopt;
    OutpostsBucketRecord out;
    if (!text_into(stored, "Bucket", out.bucket) ||
        !text_into(stored, "BucketArn", out.bucket_arn) ||
        !text_into(stored, "BackingBucket", out.backing_bucket) ||
        !text_into(stored, "Region", out.region) ||
        !text_into(stored, "OutpostId", out.outpost_id) ||
        !text_into(stored, "CreationDate", out.creation_date)) {
        return std::nullopt;
    }
    // A "Policy" that is there but is not a text refuses the whole record; a missing one leaves
    // policy empty.
    if (!optional_text_into(stored, "Policy", out.policy)) return std::nullopt;
    return out;
}

json MrapRecord::to_json() const {
    json out{{"Kind", kind},
             {"Name", name},
             {"Arn", arn},
             {"Alias", alias},
             {"CreatedAt", created_at},
             {"Status", status},
             {"Regions", regions},
             {"Routes", routes},
             {"PublicAccessBlock", public_access_block}};
    if (policy) out["Policy"] = *policy;
    if (pending_routes) out["PendingRoutes"] = *pending_routes;
    if (route_update_status) out["RouteUpdateStatus"] = *route_update_status;
    return out;
}

std::optional<MrapRecord> MrapRecord::from_json(const json& stored) {
    if (!of_kind(stored, kind)) return std::nullopt;
    MrapRecord out;
    // "Regions", "Routes" and "PublicAccessBlock" are taken as they stand, null included; only
    // their absence refuses the record. "RouteUpdateStatus" may be missing but must otherwise be a
    // text.
    if (!text_into(stored, "Name", out.name) || !text_into(stored, "Arn", out.arn) ||
        !text_into(stored, "Alias", out.alias) ||
        !text_into(stored, "CreatedAt", out.created_at) ||
        !text_into(stored, "Status", out.status) || !value_into(stored, "Regions", out.regions) ||
        !value_into(stored, "Routes", out.routes) ||
        !value_into(stored, "PublicAccessBlock", out.public_access_block) ||
        !optional_text_into(stored, "RouteUpdateStatus", out.route_update_status)) {
        return std::nullopt;
    }
    // Here "Policy" may be any JSON value, unlike the text in OutpostsBucketRecord. These two
    // reads cannot refuse the record, so they stand outside the condition.
    optional_value_into(stored, "Policy", out.policy);
    optional_value_into(stored, "PendingRoutes", out.pending_routes);
    return out;
}

json MrapOperation::to_json() const {
    json out{{"Kind", kind},           {"Name", name},
             {"Action", action},       {"Details", details},
             {"RequestStatus", request_status}, {"Operation", operation}};
    // The one member name in these records that starts in lower case. JSON names are
    // case-sensitive, so from_json has to look for exactly "target".
    if (target) out["target"] = *target;
    return out;
}

std::optional<MrapOperation> MrapOperation::from_json(const json& stored) {
    if (!of_kind(stored, kind)) return std::nullopt;
    MrapOperation out;
    if (!text_into(stored, "Name", out.name) || !text_into(stored, "Action", out.action) ||
        !value_into(stored, "Details", out.details) ||
        !text_into(stored, "RequestStatus", out.request_status) ||
        !value_into(stored, "Operation", out.operation) ||
        !optional_text_into(stored, "target", out.target)) {
        return std::nullopt;
    }
    return out;
}

json MrapClientToken::to_json() const {
    return {{"Kind", kind}, {"Fingerprint", fingerprint}, {"RequestTokenARN", request_token_arn}};
}

std::optional<MrapClientToken> MrapClientToken::from_json(const json& stored) {
    if (!of_kind(stored, kind)) return std::nullopt;
    MrapClientToken out;
    // The fingerprint may be any JSON value, so it is tested for presence alone and copied once
    // the condition has passed.
    const auto fingerprint = stored.find("Fingerprint");
    if (fingerprint == stored.end() ||
        !text_into(stored, "RequestTokenARN", out.request_token_arn)) {
        return std::nullopt;
    }
    out.fingerprint = *fingerprint;
    return out;
}

}  // namespace quoravin::models::s3control
