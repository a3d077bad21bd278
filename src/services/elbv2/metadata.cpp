// The Metadata component of Elbv2: attributes and tags of its resources. Attributes are not
// stored: each kind has its fixed defaults, and a change is accepted only when it restates one.
#include "services/elbv2/metadata.hpp"

#include <algorithm>

#include "models/aws/tags.hpp"
#include "services/elbv2/catalog.hpp"
#include "services/elbv2/components.hpp"

namespace quoravin::services::elbv2 {

using catalog::invalid;
using catalog::not_found;

namespace metadata {

std::string_view resource(const State& state, const std::string& arn) {
    if (state.balancer(arn) != nullptr) return "loadbalancer";
    if (state.group(arn) != nullptr) return "targetgroup";
    if (state.listener(arn) != nullptr) return "listener";
    if (state.rule(arn) != nullptr) return "rule";
    throw not_found("ResourceNotFound");
}

const std::map<std::string, std::string>& balancer_attributes() {
    static const std::map<std::string, std::string> map{
        {"access_logs.s3.bucket", ""},
        {"access_logs.s3.enabled", "false"},
        {"access_logs.s3.prefix", ""},
        {"client_keep_alive.seconds", "3600"},
        {"connection_logs.s3.bucket", ""},
        {"connection_logs.s3.enabled", "false"},
        {"connection_logs.s3.prefix", ""},
        {"deletion_protection.enabled", "false"},
        {"idle_timeout.timeout_seconds", "60"},
        {"ipv6.deny_all_igw_traffic", "false"},
        {"load_balancing.cross_zone.enabled", "true"},
        {"routing.http.desync_mitigation_mode", "defensive"},
        {"routing.http.drop_invalid_header_fields.enabled", "false"},
        {"routing.http.preserve_host_header.enabled", "false"},
        {"routing.http.x_amzn_tls_version_and_cipher_suite.enabled", "false"},
        {"routing.http.xff_client_port.enabled", "false"},
        {"routing.http.xff_header_processing.mode", "append"},
        {"routing.http2.enabled", "true"},
        {"waf.fail_open.enabled", "false"},
        {"zonal_shift.config.enabled", "false"},
    };
    return map;
}

const std::map<std::string, std::string>& group_attributes() {
    static const std::map<std::string, std::string> map{
        {"deregistration_delay.timeout_seconds", "300"},
        {"load_balancing.algorithm.anomaly_mitigation", "off"},
        {"load_balancing.algorithm.type", "round_robin"},
        {"load_balancing.cross_zone.enabled", "use_load_balancer_configuration"},
        {"slow_start.duration_seconds", "0"},
        {"stickiness.app_cookie.cookie_name", ""},
        {"stickiness.app_cookie.duration_seconds", "86400"},
        {"stickiness.enabled", "false"},
        {"stickiness.lb_cookie.duration_seconds", "86400"},
        {"stickiness.type", "lb_cookie"},
        {"target_group_health.dns_failover.minimum_healthy_targets.count", "1"},
        {"target_group_health.dns_failover.minimum_healthy_targets.percentage", "off"},
        {"target_group_health.unhealthy_state_routing.minimum_healthy_targets.count", "1"},
        {"target_group_health.unhealthy_state_routing.minimum_healthy_targets.percentage", "off"},
    };
    return map;
}

const std::map<std::string, std::string>& lambda_group_attributes() {
    static const std::map<std::string, std::string> map{
        {"lambda.multi_value_headers.enabled", "false"}};
    return map;
}

const std::map<std::string, std::string>& listener_attributes() {
    static const std::map<std::string, std::string> map{
        {"routing.http.response.access_control_allow_credentials.header_value", ""},
        {"routing.http.response.access_control_allow_headers.header_value", ""},
        {"routing.http.response.access_control_allow_methods.header_value", ""},
        {"routing.http.response.access_control_allow_origin.header_value", ""},
        {"routing.http.response.access_control_expose_headers.header_value", ""},
        {"routing.http.response.access_control_max_age.header_value", ""},
        {"routing.http.response.content_security_policy.header_value", ""},
        {"routing.http.response.server.enabled", "true"},
        {"routing.http.response.strict_transport_security.header_value", ""},
        {"routing.http.response.x_content_type_options.header_value", ""},
        {"routing.http.response.x_frame_options.header_value", ""},
    };
    return map;
}

}  // namespace metadata

void Metadata::validate_tags(const std::vector<Tag>& tags) {
    for (const auto& tag : tags) {
        if (!models::aws::tags::key_fits(tag.key, metadata::tag_limits) ||
            !models::aws::tags::value_fits(tag.value, metadata::tag_limits)) {
            throw invalid("Invalid tag");
        }
    }
}

void Metadata::change_tags(const Region& region, const std::vector<std::string>& arns,
                           const std::vector<Tag>& tags, const std::vector<std::string>& keys) {
    validate_tags(tags);
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    for (const auto& arn : arns) metadata::resource(state, arn);
    for (const auto& arn : arns) {
        auto& list = state.tags[arn];
        list = models::aws::tags::replaced(models::aws::tags::without(std::move(list), keys), tags);
    }
}

std::vector<std::pair<std::string, std::vector<Tag>>> Metadata::tags(
    const Region& region, const std::vector<std::string>& arns) const {
    auto lock = state_.shared();
    const auto& state = state_.read(region);
    for (const auto& arn : arns) metadata::resource(state, arn);
    std::vector<std::pair<std::string, std::vector<Tag>>> described;
    for (const auto& arn : arns) {
        const auto found = state.tags.find(arn);
        described.emplace_back(arn, found == state.tags.end() ? std::vector<Tag>{} : found->second);
    }
    return described;
}

std::map<std::string, std::string> Metadata::attributes(
    const Region& region, const std::string& arn,
    const std::vector<std::pair<std::string, std::string>>& changes) const {
    auto lock = state_.shared();
    const auto& state = state_.read(region);
    const auto kind = metadata::resource(state, arn);
    const auto* map = &metadata::listener_attributes();
    if (kind == "loadbalancer") {
        map = &metadata::balancer_attributes();
    } else if (kind == "targetgroup") {
        map = state.group(arn)->lambda() ? &metadata::lambda_group_attributes()
                                         : &metadata::group_attributes();
    }
    for (const auto& change : changes) {
        const auto found = map->find(change.first);
        if (found == map->end() || found->second != change.second) {
            throw invalid("Only default ELB attributes are supported: " + change.first + "=" +
                          change.second);
        }
    }
    return *map;
}

}  // namespace quoravin::services::elbv2
