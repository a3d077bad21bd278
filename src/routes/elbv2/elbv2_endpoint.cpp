/*
 * Answers load balancer requests in two ways: an anonymous request is forwarded to a balancer's
 * target, while any other is treated as an API call and answered in XML. An API call goes from
 * respond to route, which checks the version, finds the action in a compile-time table and passes
 * its handler a Call bundling the request's data. Handlers decode parameters, refuse unsupported
 * ones, call the shared service and return the reply's elements in order. Errors travel as thrown
 * AwsError back to respond, which renders them. Create handlers check tags before creating a
 * record and attach them afterwards, so the two steps must keep that order.
 */
#include "routes/elbv2/elbv2_endpoint.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "models/operation_table.hpp"
#include "models/request_parameters.hpp"
#include "routes/elbv2/forwarding.hpp"
#include "routes/elbv2/input.hpp"
#include "routes/elbv2/operations.hpp"
#include "routes/elbv2/output.hpp"
#include "routes/elbv2/rules.hpp"
#include "routes/protocol/query.hpp"
#include "services/elbv2/components.hpp"
#include "services/elbv2/elbv2.hpp"
#include "services/elbv2/forwarding.hpp"

namespace quoravin::routes::elbv2 {

namespace {

using models::region::Region;
using models::xml::XmlNode;
using Nodes = std::vector<XmlNode>;

// The one TLS policy an HTTPS listener may name.
constexpr std::string_view tls_policy = "ELBSecurityPolicy-TLS13-1-2-2021-06";
// DescribeRules pages hold 1 to this many rules; a request without PageSize gets this many.
constexpr std::int64_t max_page = 400;

// One request as the action handlers read it.
struct Call {
    // These members are references into the running request, so a Call is valid only until its
    // handler returns and must not be kept.
    const Elbv2Endpoint& endpoint;
    services::elbv2::Elbv2& elbv2;
    const Region& region;
    const Params& params;
    // Read only by `attributes`, the one handler that has to know under which name it was called.
    std::string_view action;
};

using Handler = Nodes (*)(const Call& call);
using Operation = models::operation_table::Operation<Handler>;

// The list element `wrapper` holding one member per node.
template <class Record, class Render>
XmlNode listed(std::string wrapper, const std::vector<Record>& records, Render&& render) {
    // The wrapper exists before the loop, so an empty record list still renders as an empty
    // element, for example `<Rules></Rules>`, rather than as nothing.
    XmlNode out(std::move(wrapper));
    for (const auto& record : records) out.add_child(render(record));
    return out;
}

// Uses push_back because an initializer list would copy the node and its children instead of
// moving them.
Nodes one(XmlNode node) {
    Nodes out;
    out.push_back(std::move(node));
    return out;
}

// Absent, or one of `allowed`.
bool absent_or(const std::optional<std::string>& value,
               std::initializer_list<std::string_view> allowed) {
    // Absent and empty are different cases: a parameter sent with an empty value passes only if
    // `allowed` lists "". So `IpAddressType=` is accepted on CreateLoadBalancer, while `Type=` is
    // refused.
    if (!value) return true;
    for (const auto choice : allowed) {
        if (*value == choice) return true;
    }
    return false;
}

// Tags the record just created with the action's tags (read again), removing none.
void tag_created(const Call& call, const std::string& arn) {
    // The record already exists here, so a refusal would come too late to prevent it. Each caller
    // therefore runs Metadata::validate_tags on the same parameters before its create call.
    call.elbv2.metadata().change_tags(call.region, {arn}, input::tags(call.params), {});
}

// "Transforms" is refused on every rule action.
void refuse_transforms(const Call& call) {
    // Any pair under the name counts, whatever its contents. The rule handlers call this first, so
    // a CreateRule holding nothing but a transform gets this message and not one about a missing
    // ListenerArn.
    if (!call.params.structure("Transforms").pairs().empty()) {
        throw validation("Rule transforms are unsupported");
    }
}

Nodes create_balancer(const Call& call) {
    const auto& params = call.params;
    // Comes ahead of the support check, so a request with both a bad tag and `Scheme=internal` is
    // refused for the tag.
    services::elbv2::Metadata::validate_tags(input::tags(call.params));
    // The first three settings may be left out or name the supported value; the last two must not
    // be given at all, since the create call below has no place for them.
    const bool supported = absent_or(params.get("Type"), {"application"}) &&
                           absent_or(params.get("Scheme"), {"internet-facing"}) &&
                           absent_or(params.get("IpAddressType"), {"", "ipv4"}) &&
                           params.list("SecurityGroups").empty() &&
                           params.nested("SubnetMappings").empty();
    if (!supported) {
        throw validation("Only an IPv4 internet-facing application LB with Subnets is supported");
    }
    // Read after the support check, so an unsupported request is told what is supported even when
    // its Name is missing too.
    const auto name = params.required("Name");
    const auto balancer = call.elbv2.balancers().create(call.region, name, params.list("Subnets"));
    tag_created(call, balancer.arn);
    return one(XmlNode("LoadBalancers").child(output::balancer(balancer)));
}

// The delete handlers return no elements: success carries no data, and failure leaves as an
// exception from `required` or from the service.
Nodes delete_balancer(const Call& call) {
    call.elbv2.balancers().remove(call.region, call.params.required("LoadBalancerArn"));
    return {};
}

Nodes describe_balancers(const Call& call) {
    const auto arns = call.params.list("LoadBalancerArns");
    const auto balancers =
        call.elbv2.balancers().list(call.region, arns, call.params.list("Names"));
    return one(listed("LoadBalancers", balancers, output::balancer));
}

models::elbv2::TargetGroup create_lambda_group(const Call& call) {
    const auto& params = call.params;
    for (const char* refused :
         {"Port", "Protocol", "VpcId", "ProtocolVersion", "IpAddressType", "HealthCheckPort"}) {
        // Presence alone is refused, whatever the value, so even an empty `Port=` fails.
        if (params.get(refused)) {
            throw validation("Lambda target groups do not accept port, protocol, VPC, or IP settings");
        }
    }
    // Health checks are off for a lambda group unless asked for, whereas create_ip_group passes a
    // fixed true. The flag goes both to the decoder and to the service, and the two must agree.
    const bool enabled = params.boolean("HealthCheckEnabled").value_or(false);
    const auto name = params.required("Name");
    const auto check = input::health_with_enabled(params, enabled);
    return call.elbv2.target_groups().create_lambda(call.region, name, check, enabled);
}

models::elbv2::TargetGroup create_ip_group(const Call& call) {
    const auto& params = call.params;
    // Runs before the combined check below, so `Protocol=HTTPS` on an ip group is answered with
    // "Only HTTP is supported". An absent Protocol passes.
    input::http(params, "Protocol");
    // An absent TargetType also compares unequal to "ip", so the type has to be named explicitly;
    // there is no default kind of group.
    if (params.get("TargetType") != "ip" ||
        !absent_or(params.get("ProtocolVersion"), {"", "HTTP1"}) ||
        !absent_or(params.get("IpAddressType"), {"", "ipv4"})) {
        throw validation("Only HTTP1 IPv4 IP target groups are supported");
    }
    // Each value is read in its own statement because C++ leaves the evaluation order of function
    // arguments open. This way Name is reported missing before VpcId, and VpcId before Port.
    const auto name = params.required("Name");
    const auto vpc = params.required("VpcId");
    const auto port = input::port(params, "Port");
    const auto check = input::health_with_enabled(params, true);
    return call.elbv2.target_groups().create(call.region, name, vpc, port, check);
}

Nodes create_group(const Call& call) {
    services::elbv2::Metadata::validate_tags(input::tags(call.params));
    // Only the exact text "lambda" takes the first branch. A missing or unknown type goes to
    // create_ip_group, which refuses it.
    const auto group = call.params.get("TargetType") == "lambda" ? create_lambda_group(call)
                                                                 : create_ip_group(call);
    tag_created(call, group.arn);
    return one(XmlNode("TargetGroups").child(call.endpoint.group(call.region, group)));
}

Nodes delete_group(const Call& call) {
    call.elbv2.target_groups().remove(call.region, call.params.required("TargetGroupArn"));
    return {};
}

Nodes describe_groups(const Call& call) {
    const auto& params = call.params;
    const auto groups =
        call.elbv2.target_groups().list(call.region, params.list("TargetGroupArns"),
                                        params.list("Names"), params.get("LoadBalancerArn"));
    // Rendering goes through the endpoint because a group's element also lists its balancers,
    // which are looked up separately for each group returned.
    return one(listed("TargetGroups", groups, [&](const models::elbv2::TargetGroup& group) {
        return call.endpoint.group(call.region, group);
    }));
}

Nodes create_listener(const Call& call) {
    const auto& params = call.params;
    services::elbv2::Metadata::validate_tags(input::tags(call.params));
    // The default action is decoded before the protocol is looked at, so a faulty action is
    // reported ahead of an unsupported protocol.
    const auto group = input::action(params);
    // A missing Protocol means HTTP. The comparisons below are case-sensitive, so "https" falls
    // through to the refusal in the last branch.
    const auto protocol = params.get("Protocol").value_or("HTTP");
    const auto certificates = params.nested("Certificates");
    const auto policy = params.get("SslPolicy");
    // Declared ahead of the branches because each protocol fills it through a different service
    // call, while tagging and rendering are shared.
    models::elbv2::Listener listener;
    if (protocol == "HTTP") {
        // A policy counts as soon as it is present, even on a request that names no protocol and
        // so became HTTP.
        if (!certificates.empty() || policy) throw validation("Certificates require HTTPS");
        const auto balancer = params.required("LoadBalancerArn");
        const auto port = input::port(params, "Port");
        listener = call.elbv2.listeners().create(call.region, balancer, group, port);
    } else if (protocol == "HTTPS") {
        // The policy may be omitted. When given it must be the one supported name, and it is only
        // checked here, not passed on to the service.
        if (certificates.size() != 1 || !absent_or(policy, {tls_policy})) {
            throw validation("Specify one certificate and the supported TLS 1.2/1.3 policy");
        }
        const auto balancer = params.required("LoadBalancerArn");
        const auto port = input::port(params, "Port");
        // One Certificates entry is known to exist by now, so front() is valid, but the entry may
        // still lack its ARN and is then refused.
        const auto certificate = certificates.front().required("CertificateArn");
        listener =
            call.elbv2.listeners().create_https(call.region, balancer, group, port, certificate);
    } else {
        throw validation("Only HTTP and HTTPS listeners are supported");
    }
    tag_created(call, listener.arn);
    return one(XmlNode("Listeners").child(output::listener(listener)));
}

Nodes modify_listener(const Call& call) {
    const auto& params = call.params;
    // Refuses the whole request rather than ignoring the extra settings: `Port=80` along with one
    // valid certificate changes nothing.
    if (params.get("Port") || params.get("Protocol") || params.get("SslPolicy") ||
        !params.nested("DefaultActions").empty()) {
        throw validation("ModifyListener currently supports replacing one certificate");
    }
    const auto certificates = params.nested("Certificates");
    if (certificates.size() != 1) throw validation("Specify one certificate");
    const auto listener_arn = params.required("ListenerArn");
    const auto certificate = certificates.front().required("CertificateArn");
    const auto listener =
        call.elbv2.listeners().replace_certificate(call.region, listener_arn, certificate);
    return one(XmlNode("Listeners").child(output::listener(listener)));
}

Nodes delete_listener(const Call& call) {
    call.elbv2.listeners().remove(call.region, call.params.required("ListenerArn"));
    return {};
}

Nodes describe_listeners(const Call& call) {
    const auto listeners = call.elbv2.listeners().list(
        call.region, call.params.list("ListenerArns"), call.params.get("LoadBalancerArn"));
    return one(listed("Listeners", listeners, output::listener));
}

Nodes create_rule(const Call& call) {
    refuse_transforms(call);
    services::elbv2::Metadata::validate_tags(input::tags(call.params));
    const auto& params = call.params;
    // The parts are decoded in separate statements so that the first faulty one is reported in a
    // fixed order: listener, priority, conditions, action. All are decoded before the service is
    // called.
    const auto listener = params.required("ListenerArn");
    const auto priority = rules::priority(params);
    const auto conditions = rules::conditions(params);
    const auto group = rules::forward(params);
    const auto rule =
        call.elbv2.listener_rules().create(call.region, listener, priority, conditions, group);
    tag_created(call, rule.arn);
    return one(XmlNode("Rules").child(rules::rule(rule)));
}

Nodes modify_rule(const Call& call) {
    refuse_transforms(call);
    const auto& params = call.params;
    const auto arn = params.required("RuleArn");
    // Left unset when the request has no Conditions, which lets the service tell "not mentioned"
    // from a list that was sent. The group below works the same way.
    std::optional<std::vector<models::elbv2::RuleCondition>> conditions;
    if (!params.nested("Conditions").empty()) conditions = rules::conditions(params);
    std::optional<std::string> group;
    if (!params.nested("Actions").empty()) group = rules::forward(params);
    const auto rule = call.elbv2.listener_rules().modify(call.region, arn, conditions, group);
    return one(XmlNode("Rules").child(rules::rule(rule)));
}

Nodes delete_rule(const Call& call) {
    refuse_transforms(call);
    call.elbv2.listener_rules().remove(call.region, call.params.required("RuleArn"));
    return {};
}

Nodes set_rule_priorities(const Call& call) {
    refuse_transforms(call);
    // The reply lists the rules the service hands back from the change, not the pairs that the
    // request sent.
    const auto changed = call.elbv2.listener_rules().set_priorities(
        call.region, rules::rule_priorities(call.params));
    return one(listed("Rules", changed, rules::rule));
}

// One page of the selection: PageSize (1 to 400, default 400) rules after the rule the Marker
// names (from the first without one), then NextMarker, the page's last ARN, when more remain.
Nodes describe_rules(const Call& call) {
    refuse_transforms(call);
    const auto& params = call.params;
    // Selecting comes before the paging checks, so a request naming neither a listener nor rules
    // is refused for that, even if its PageSize is bad as well.
    const auto selected = call.elbv2.listener_rules().list(call.region, params.get("ListenerArn"),
                                                           params.list("RuleArns"));
    const auto size = params.integer("PageSize").value_or(max_page);
    // Has to precede the cast to std::size_t below, where a negative size would turn into a huge
    // one.
    if (size < 1 || size > max_page) throw validation("Invalid PageSize");
    std::size_t start = 0;
    if (const auto marker = params.get("Marker")) {
        // The marker is searched for only among the selected rules, so an ARN that exists
        // elsewhere is still refused.
        const auto found = std::find_if(selected.begin(), selected.end(),
                                        [&](const auto& rule) { return rule.arn == *marker; });
        if (found == selected.end()) throw validation("Invalid Marker");
        // Starts one past the marker. `found` is not the end iterator, so `start` is at most the
        // selection's size; a marker on the last rule gives an empty page.
        start = static_cast<std::size_t>(found - selected.begin()) + 1;
    }
    // With 5 rules, a PageSize of 2 and the marker at index 1, `start` is 2 and `end` is 4. With
    // the marker at index 3 they are 4 and 5.
    const auto end = std::min(selected.size(), start + static_cast<std::size_t>(size));
    XmlNode page("Rules");
    for (auto index = start; index < end; ++index) page.add_child(rules::rule(selected[index]));
    auto out = one(std::move(page));
    // When rules remain, `end` equals `start` plus a size of at least 1, so `end - 1` is a valid
    // index and names the last rule on this page. NextMarker is a sibling of Rules, not a child.
    if (end < selected.size()) out.push_back(XmlNode::leaf("NextMarker", selected[end - 1].arn));
    return out;
}

// The group the target actions name and their targets, decoded by the group's kind.
std::pair<models::elbv2::TargetGroup, std::vector<models::elbv2::Target>> group_targets(
    const Call& call) {
    const auto arn = call.params.required("TargetGroupArn");
    auto found = call.elbv2.target_groups().list(call.region, {arn}, {}, std::nullopt);
    // front() relies on the service throwing for an unknown ARN instead of returning an empty
    // list.
    auto group = std::move(found.front());
    // For a group that is not lambda, the group's port goes along as the default for targets sent
    // without one: with group port 8081, a bare Id becomes a target on 8081.
    auto targets = group.lambda() ? input::lambda_targets(call.params)
                                  : input::targets(call.params, group.port);
    return {std::move(group), std::move(targets)};
}

Nodes change_targets(const Call& call, bool register_targets) {
    // The group is looked up before its targets are decoded, so an unknown ARN is reported ahead
    // of a malformed or empty target list.
    const auto [group, targets] = group_targets(call);
    if (targets.empty()) throw validation("Targets must not be empty");
    call.elbv2.targets().change(call.region, group.arn, targets, register_targets);
    return {};
}

// The table stores plain function pointers taking only a Call, so the direction flag is bound by
// these two wrappers.
Nodes register_targets(const Call& call) { return change_targets(call, true); }
Nodes deregister_targets(const Call& call) { return change_targets(call, false); }

Nodes describe_health(const Call& call) {
    const auto [group, targets] = group_targets(call);
    // Unlike change_targets, an empty target list is accepted here and asks about the targets
    // registered in the group.
    const auto health = call.elbv2.targets().health(call.region, group.arn, targets);
    const auto port = group.health_check.port;
    return one(listed("TargetHealthDescriptions", health,
                      [port](const models::elbv2::TargetHealth& entry) {
                          return output::health(entry, port);
                      }));
}

// AddTags and RemoveTags alike: remove TagKeys, then set Tags.
Nodes change_tags(const Call& call) {
    const auto& params = call.params;
    call.elbv2.metadata().change_tags(call.region, params.list("ResourceArns"), input::tags(params),
                                      params.list("TagKeys"));
    return {};
}

Nodes describe_tags(const Call& call) {
    const auto described =
        call.elbv2.metadata().tags(call.region, call.params.list("ResourceArns"));
    XmlNode out("TagDescriptions");
    for (const auto& [arn, tags] : described) out.add_child(output::tag_description(arn, tags));
    return one(std::move(out));
}

// The six attribute actions: the ARN parameter is named after the action's resource; what the
// ARN names decides the map.
Nodes attributes(const Call& call) {
    const auto& params = call.params;
    const auto action = call.action;
    // Chosen by substring, so the order and the fallback matter: a name containing neither
    // "LoadBalancer" nor "TargetGroup" is taken to be a listener action. A new resource type in
    // the table needs its own test here.
    const char* arn_name = action.find("LoadBalancer") != std::string_view::npos ? "LoadBalancerArn"
                           : action.find("TargetGroup") != std::string_view::npos
                               ? "TargetGroupArn"
                               : "ListenerArn";
    std::vector<std::pair<std::string, std::string>> changes;
    // Holds a decoding error back until the ARN has been checked. A request with an attribute
    // lacking its Key and no ARN is refused for the ARN; once the ARN is given, the Key is
    // reported.
    std::optional<AwsError> held;
    try {
        changes = input::attributes(params);
    } catch (const AwsError& error) {
        held = error;
    }
    const auto arn = params.required(arn_name);
    if (held) throw *held;
    return one(output::attributes(call.elbv2.metadata().attributes(call.region, arn, changes)));
}

// The flag is true on the Describe rows and false on the others. Several names may share one
// handler, as the tag and attribute rows do.
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"CreateLoadBalancer", false, create_balancer},
    {"DeleteLoadBalancer", false, delete_balancer},
    {"DescribeLoadBalancers", true, describe_balancers},
    {"CreateTargetGroup", false, create_group},
    {"DeleteTargetGroup", false, delete_group},
    {"DescribeTargetGroups", true, describe_groups},
    {"CreateListener", false, create_listener},
    {"ModifyListener", false, modify_listener},
    {"DeleteListener", false, delete_listener},
    {"DescribeListeners", true, describe_listeners},
    {"CreateRule", false, create_rule},
    {"ModifyRule", false, modify_rule},
    {"DeleteRule", false, delete_rule},
    {"SetRulePriorities", false, set_rule_priorities},
    {"DescribeRules", true, describe_rules},
    {"RegisterTargets", false, register_targets},
    {"DeregisterTargets", false, deregister_targets},
    {"DescribeTargetHealth", true, describe_health},
    {"AddTags", false, change_tags},
    {"RemoveTags", false, change_tags},
    {"DescribeTags", true, describe_tags},
    {"DescribeLoadBalancerAttributes", true, attributes},
    {"ModifyLoadBalancerAttributes", false, attributes},
    {"DescribeTargetGroupAttributes", true, attributes},
    {"ModifyTargetGroupAttributes", false, attributes},
    {"DescribeListenerAttributes", true, attributes},
    {"ModifyListenerAttributes", false, attributes},
});
// Breaks the build if the table and operations::names differ, so an action has to be added to or
// removed from both together.
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

models::query::QueryParams parameters(const AwsRequest& request) {
    return protocol::query::form_parameters(request);
}

Elbv2Endpoint::Elbv2Endpoint(std::shared_ptr<services::elbv2::Elbv2> elbv2)
    : elbv2_(std::move(elbv2)) {}

bool Elbv2Endpoint::handles_host(std::string_view host) const {
    try {
        // Only whether the name resolves matters here; the result itself is dropped.
        return elbv2_->forwarding().resolve_host(host).has_value();
    } catch (const AwsError& error) {
        // The zones that may point this name at a balancer are still loading: claimed, so that
        // the request is answered 503 by the balancers rather than by another service.
        if (error.code == "ServiceUnavailable") return true;
        throw;
    }
}

AwsResponse Elbv2Endpoint::respond(AwsRequest request) const {
    // The gateway hands over unsigned requests only for the hosts this endpoint claims.
    if (request.anonymous) {
        try {
            // A failure on this path must not reach the XML error writer below, because these
            // callers expect a balancer's plain reply.
            return forward(*elbv2_, request);
        } catch (const std::exception&) {
            return services::elbv2::forwarding::response(500);
        }
    }
    return models::endpoint::guarded_answer(
        "ELBv2 request",
        [&] {
            // Decoding happens inside the guarded function so that a failure while reading the
            // parameters is also turned into an error document.
            const auto params = parameters(request);
            const auto action = params.get("Action");
            // Checked before route runs, so a request lacking Action gets this error even if its
            // Version is wrong too.
            if (!action) throw AwsError::missing_parameter("Action");
            return reply_.success(*action, request.request_id,
                                  route(request.region, params, *action));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

std::vector<XmlNode> Elbv2Endpoint::route(const Region& region, const Params& params,
                                          std::string_view action) const {
    const auto version = params.get("Version");
    // An absent Version is accepted. The check precedes the lookup, so a wrong version is reported
    // even for an unknown action.
    if (version && *version != api_version) throw validation("Unsupported ELB API version");
    // The match is exact, including case: "describeLoadBalancers" is not found.
    const auto* operation = operations_table.find(action);
    if (operation == nullptr) {
        // Tests only the ending, so the bare name "Attributes" gets this message as well.
        if (action.ends_with("Attributes")) throw validation("Unsupported attribute operation");
        throw AwsError::unsupported_operation(operations::service, action);
    }
    return operation->handler(Call{*this, *elbv2_, region, params, action});
}

XmlNode Elbv2Endpoint::group(const Region& region, const models::elbv2::TargetGroup& group) const {
    // The balancers are looked up on each rendering instead of being kept with the group, so the
    // list reflects the listeners and rules at that moment.
    return output::group(group, elbv2_->target_groups().balancers_of(region, group.arn));
}

}  // namespace quoravin::routes::elbv2
