#include "models/observability/records.hpp"

namespace quoravin::models::observability {

void to_json(nlohmann::json& j, const ResourceReference& reference) {
    j = nlohmann::json{{"ResourceName", reference.resource_name},
                       {"ResourceType", reference.resource_type}};
}

void from_json(const nlohmann::json& j, ResourceReference& reference) {
    reference.resource_name = j.at("ResourceName").get<std::string>();
    reference.resource_type = j.at("ResourceType").get<std::string>();
}

nlohmann::json to_json_value(const AuditEvent& event) {
    nlohmann::json j = {
        {"eventVersion", event.event_version},
        {"eventID", event.event_id},
        {"eventTime", event.event_time},
        {"eventSource", event.event_source},
        {"awsRegion", event.aws_region},
        {"recipientAccountId", event.recipient_account_id},
        {"requestID", event.request_id},
        {"userIdentity", event.user_identity},
        {"readOnly", event.read_only},
        {"managementEvent", event.management_event},
        {"eventCategory", event.event_category},
        {"eventType", event.event_type},
        {"requestParameters", event.request_parameters},
        {"resources", event.resources},
        {"quoravin", event.extension},
    };
    if (event.event_name) j["eventName"] = *event.event_name;
    if (event.error_code) j["errorCode"] = *event.error_code;
    if (event.source_ip_address) j["sourceIPAddress"] = *event.source_ip_address;
    return j;
}

nlohmann::json to_json_value(const ResourceEvent& event) {
    nlohmann::json j = {
        {"version", event.version},   {"id", event.id},         {"detail-type", event.detail_type},
        {"source", event.source},     {"account", event.account}, {"time", event.time},
        {"region", event.region},     {"resources", event.resources}, {"detail", event.detail},
    };
    if (!event.extension.is_null()) j["quoravin"] = event.extension;
    return j;
}

}  // namespace quoravin::models::observability
