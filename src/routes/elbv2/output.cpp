/*
 * Turns stored balancer, listener, target group, health, tag and attribute records into the XML
 * elements of the replies. Each builder returns its own node by value, so a caller can nest it in
 * a larger reply, and the order in which children are added is the order in the rendered text.
 * Part of a reply is constant text, such as the scheme or the action type, and the rest is copied
 * from the record. An absent optional part is left out, as with a listener's certificate, while an
 * empty list keeps its wrapper element.
 */
#include "routes/elbv2/output.hpp"

#include "services/elbv2/elbv2.hpp"

namespace quoravin::routes::elbv2::output {

namespace {

// Duplicates are kept: an ARN passed twice gives two members. The wrapper is made before the loop,
// so an empty list still renders an empty LoadBalancerArns.
XmlNode balancer_arns(const std::vector<std::string>& balancers) {
    XmlNode out("LoadBalancerArns");
    for (const auto& arn : balancers) out.add_child(XmlNode::leaf("member", arn));
    return out;
}

}  // namespace

std::string created_time(models::date_time::Instant created) {
    return models::date_time::rfc3339(created, models::date_time::Zone::Numeric);
}

// Scheme, Type, IpAddressType and State are fixed text, so a change to the record cannot alter
// them. The zones are gathered first and moved in as the last child.
XmlNode balancer(const models::elbv2::LoadBalancer& balancer) {
    XmlNode zones("AvailabilityZones");
    for (const auto& subnet : balancer.subnets) {
        zones.add_child(
            XmlNode("member").text("SubnetId", subnet.subnet_id).text("ZoneName", subnet.zone));
    }
    return XmlNode("member")
        .text("LoadBalancerArn", balancer.arn)
        .text("LoadBalancerName", balancer.name)
        .text("DNSName", balancer.dns_name)
        .text("CanonicalHostedZoneId", services::elbv2::hosted_zone_id)
        .text("CreatedTime", created_time(balancer.created))
        .text("Scheme", "internet-facing")
        .text("Type", "application")
        .text("IpAddressType", "ipv4")
        .text("VpcId", balancer.vpc_id)
        .child(XmlNode("State").text("Code", "active"))
        .child(std::move(zones));
}

// The node is filled step by step instead of in one chain, because Certificates is conditional and
// has to land between Protocol and DefaultActions.
XmlNode listener(const models::elbv2::Listener& listener) {
    XmlNode out("member");
    out.add_text("ListenerArn", listener.arn);
    out.add_text("LoadBalancerArn", listener.load_balancer_arn);
    out.add_text("Port", listener.port);
    out.add_text("Protocol", listener.protocol());
    if (listener.certificate_arn) {
        out.add_child(XmlNode("Certificates")
                          .child(XmlNode("member")
                                     .text("CertificateArn", *listener.certificate_arn)
                                     .text("IsDefault", true)));
    }
    out.add_child(XmlNode("DefaultActions")
                      .child(XmlNode("member")
                                 .text("Type", "forward")
                                 .text("TargetGroupArn", listener.target_group_arn)));
    return out;
}

XmlNode group(const models::elbv2::TargetGroup& group, const std::vector<std::string>& balancers) {
    const auto& check = group.health_check;
    // The lambda form returns early and leaves out Protocol, Port, VpcId, HealthCheckPort and
    // Matcher. HealthCheckEnabled comes from the record here, while the form below writes a
    // constant true.
    if (group.target_type == "lambda") {
        return XmlNode("member")
            .text("TargetGroupArn", group.arn)
            .text("TargetGroupName", group.name)
            .text("TargetType", "lambda")
            .text("HealthCheckEnabled", group.health_check_enabled)
            .text("HealthCheckPath", check.path)
            .text("HealthCheckIntervalSeconds", check.interval_seconds)
            .text("HealthCheckTimeoutSeconds", check.timeout_seconds)
            .text("HealthyThresholdCount", check.healthy_threshold)
            .text("UnhealthyThresholdCount", check.unhealthy_threshold)
            .child(balancer_arns(balancers));
    }
    // A target_type other than "lambda" ends here and is written as "ip". HealthCheckPort is the
    // group's own number when set, such as 9000, else the word "traffic-port".
    return XmlNode("member")
        .text("TargetGroupArn", group.arn)
        .text("TargetGroupName", group.name)
        .text("Protocol", "HTTP")
        .text("ProtocolVersion", "HTTP1")
        .text("Port", group.port)
        .text("VpcId", group.vpc_id)
        .text("TargetType", "ip")
        .text("IpAddressType", "ipv4")
        .text("HealthCheckEnabled", true)
        .text("HealthCheckProtocol", "HTTP")
        .text("HealthCheckPath", check.path)
        .text("HealthCheckPort", check.port ? std::to_string(*check.port) : "traffic-port")
        .text("HealthCheckIntervalSeconds", check.interval_seconds)
        .text("HealthCheckTimeoutSeconds", check.timeout_seconds)
        .text("HealthyThresholdCount", check.healthy_threshold)
        .text("UnhealthyThresholdCount", check.unhealthy_threshold)
        .child(XmlNode("Matcher").text("HttpCode", "200"))
        .child(balancer_arns(balancers));
}

XmlNode health(const models::elbv2::TargetHealth& health,
               std::optional<std::uint16_t> health_check_port) {
    const auto& target = health.target;
    XmlNode state("TargetHealth");
    state.add_text("State", health.state);
    if (!health.reason.empty()) {
        state.add_text("Reason", health.reason);
        state.add_text("Description", health.description);
    }
    XmlNode out("member");
    // Port 0 stands for a target without a port, such as a function. It gets just its Id, and
    // health_check_port is ignored even when given. For port 8081 the check port is 8081 without
    // an override, or 9000 when that is passed.
    if (target.port == 0) {
        out.add_child(XmlNode("Target").text("Id", target.id));
    } else {
        out.add_child(XmlNode("Target")
                          .text("Id", target.id)
                          .text("Port", target.port)
                          .text("AvailabilityZone", "all"));
        out.add_text("HealthCheckPort", health_check_port.value_or(target.port));
    }
    out.add_child(std::move(state));
    return out;
}

// Tags keep the order of the vector; nothing is sorted or merged.
XmlNode tag_description(const std::string& arn, const std::vector<models::tag::Tag>& tags) {
    XmlNode list("Tags");
    for (const auto& tag : tags) {
        list.add_child(XmlNode("member").text("Key", tag.key).text("Value", tag.value));
    }
    return XmlNode("member").text("ResourceArn", arn).child(std::move(list));
}

XmlNode attributes(const std::map<std::string, std::string>& attributes) {
    XmlNode out("Attributes");
    // Key order comes from std::map's own iteration, so no sort is needed here.
    for (const auto& [key, value] : attributes) {
        out.add_child(XmlNode("member").text("Key", key).text("Value", value));
    }
    return out;
}

}  // namespace quoravin::routes::elbv2::output
