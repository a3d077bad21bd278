#include "models/s3control/regional_records.hpp"

namespace quoravin::models::s3control {

namespace {

using nlohmann::json;

bool of_kind(const json& stored, std::string_view kind) {
    if (!stored.is_object()) return false;
    const auto found = stored.find("Kind");
    return found != stored.end() && found->is_string() &&
           found->get_ref<const std::string&>() == kind;
}

// Reads the text member `name` into `out`; false when it is missing or not a text.
bool text_into(const json& stored, const char* name, std::string& out) {
    const auto found = stored.find(name);
    if (found == stored.end() || !found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

}  // namespace

json OutpostsEndpoint::to_json() const {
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
    out.network_interfaces = *interfaces;
    return out;
}

json MrapClientToken::to_json() const {
    return {{"Kind", kind}, {"Fingerprint", fingerprint}, {"RequestTokenARN", request_token_arn}};
}

std::optional<MrapClientToken> MrapClientToken::from_json(const json& stored) {
    if (!of_kind(stored, kind)) return std::nullopt;
    MrapClientToken out;
    const auto fingerprint = stored.find("Fingerprint");
    if (fingerprint == stored.end() ||
        !text_into(stored, "RequestTokenARN", out.request_token_arn)) {
        return std::nullopt;
    }
    out.fingerprint = *fingerprint;
    return out;
}

}  // namespace quoravin::models::s3control
