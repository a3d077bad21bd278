/*
 * Turns access point records into JSON objects for storing and reads them back. Both record types
 * pass their common members through one pair of helpers and then handle their own. Reading gives
 * nullopt when a required member does not have the form it needs. Members the code does not know
 * are kept in `others` and written out again, so a read followed by a write does not lose them.
 */
#include "models/s3control/access_point_records.hpp"

#include "models/s3control/record_members.hpp"

namespace quoravin::models::s3control {

using nlohmann::json;
using namespace record_members;

namespace {

// Reads the members of PointMembers and the members of `stored` not in `known` into `out`;
// false when one of them has not the form it needs.
bool point_members_into(const json& stored, std::span<const std::string_view> known,
                        PointMembers& out) {
    if (!stored.is_object() || !text_into(stored, "Name", out.name) ||
        !text_into(stored, "Region", out.region) ||
        !text_into(stored, "CreationDate", out.creation_date) ||
        !list_into(stored, "Tags", out.tags) || !optional_text_into(stored, "Policy", out.policy)) {
        return false;
    }
    // `known` must list each member that is read by name. One left out would also be kept in
    // `others`, and an optional one cleared later would come back from there on the next write.
    out.others = others(stored, known);
    return true;
}

// The stored object of `point`'s PointMembers, with its other members.
json point_members_json(const PointMembers& point) {
    // The unknown members go in first, so the named ones win where both have the same name.
    json out = point.others;
    out["Name"] = point.name;
    out["Region"] = point.region;
    out["CreationDate"] = point.creation_date;
    out["Tags"] = point.tags;
    if (point.policy) out["Policy"] = *point.policy;
    return out;
}

}  // namespace

json AccessPointRecord::to_json() const {
    json out = point_members_json(*this);
    out["Bucket"] = bucket;
    out["BucketAccountId"] = bucket_account_id;
    out["NetworkOrigin"] = network_origin;
    out["AccessPointArn"] = access_point_arn;
    out["Alias"] = alias;
    out["Endpoints"] = endpoints;
    out["PublicAccessBlockConfiguration"] = public_access_block;
    // An unset optional member is left out altogether, not written as null.
    if (scope) out["Scope"] = *scope;
    if (bucket_arn) out["BucketArn"] = *bucket_arn;
    if (outpost_id) out["OutpostId"] = *outpost_id;
    if (vpc_configuration) out["VpcConfiguration"] = *vpc_configuration;
    return out;
}

std::optional<AccessPointRecord> AccessPointRecord::from_json(const json& stored) {
    AccessPointRecord out;
    // The checks stop at the first failure. `out` may then be partly filled, but it is dropped and
    // the caller gets only nullopt.
    if (!point_members_into(stored, members, out) || !text_into(stored, "Bucket", out.bucket) ||
        !text_into(stored, "BucketAccountId", out.bucket_account_id) ||
        !text_into(stored, "NetworkOrigin", out.network_origin) ||
        !text_into(stored, "AccessPointArn", out.access_point_arn) ||
        !text_into(stored, "Alias", out.alias) || !value_into(stored, "Endpoints", out.endpoints) ||
        !value_into(stored, "PublicAccessBlockConfiguration", out.public_access_block) ||
        !optional_text_into(stored, "BucketArn", out.bucket_arn) ||
        !optional_text_into(stored, "OutpostId", out.outpost_id)) {
        return std::nullopt;
    }
    // No result is tested here, so unlike the members above these two cannot make the read return
    // nullopt.
    optional_value_into(stored, "Scope", out.scope);
    optional_value_into(stored, "VpcConfiguration", out.vpc_configuration);
    return out;
}

json ObjectLambdaAccessPointRecord::to_json() const {
    json out = point_members_json(*this);
    out["ObjectLambdaAccessPointArn"] = arn;
    out["Alias"] = alias;
    out["Configuration"] = configuration;
    return out;
}

std::optional<ObjectLambdaAccessPointRecord> ObjectLambdaAccessPointRecord::from_json(
    const json& stored) {
    ObjectLambdaAccessPointRecord out;
    // `Alias` is read as a JSON value here, while an `AccessPointRecord` requires it to be text.
    if (!point_members_into(stored, members, out) ||
        !text_into(stored, "ObjectLambdaAccessPointArn", out.arn) ||
        !value_into(stored, "Alias", out.alias) ||
        !value_into(stored, "Configuration", out.configuration)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace quoravin::models::s3control
