/*
 * Translates an EC2 query into the IAM action it needs and the ARNs it needs it on. The entry
 * point reads the parameters, sets aside actions the query API does not answer, then has the
 * resource list worked out and pairs each ARN with the action. That list comes from special cases
 * first and lookup tables after, so the order of the branches decides the result. An identifier
 * that cannot be done without is refused here as a missing parameter. The tables are constant and
 * nothing is kept between calls.
 */
#include "routes/ec2/permissions.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "models/ec2/arns.hpp"
#include "models/error.hpp"
#include "routes/ec2/call.hpp"
#include "routes/ec2/operations.hpp"

namespace quoravin::routes::ec2::permissions {
namespace {

using models::query::QueryParams;

// Holds the region and account of one request, so the code below needs only a kind and an ID to
// form an ARN.
struct Arns {
    std::string region;
    std::string account;

    std::string of(std::string_view kind, std::string_view id) const {
        return models::ec2::resource_arn(region, account, kind, id);
    }
    // Image ARNs are formed from region and ID alone, without the requesting account.
    std::string image(std::string_view id) const { return models::ec2::image_arn(region, id); }
};

// An action of the query API; the console and events routes are answered beside it.
bool served(std::string_view action) {
    // These three are in the operation list as well, so they must be ruled out before the search.
    // Otherwise DescribeInstanceEvents, for one, would be taken for an ordinary Describe action.
    if (action == "ConsoleOpen" || action == "ConsoleClose" || action == "DescribeInstanceEvents") {
        return false;
    }
    return std::find(operations::names.begin(), operations::names.end(), action) !=
           operations::names.end();
}

std::string required(const QueryParams& params, std::string_view name) {
    auto value = params.get(name);
    if (!value) throw AwsError::missing_parameter(name);
    return std::move(*value);
}

using Pair = std::pair<std::string_view, std::string_view>;

// The value `table` pairs with `key`, when it has one.
template <std::size_t N>
std::optional<std::string_view> paired(const std::array<Pair, N>& table, std::string_view key) {
    // A linear scan with exact, case-sensitive comparison; the first matching row wins.
    for (const auto& [name, value] : table) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// The kind of resource a tagged ID names, by the text before its first "-".
std::optional<std::string_view> tagged_kind(std::string_view id) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kinds{{
        {"i", "instance"},
        {"vpc", "vpc"},
        {"subnet", "subnet"},
        {"sg", "security-group"},
        {"acl", "network-acl"},
        {"igw", "internet-gateway"},
        {"rtb", "route-table"},
        {"key", "key-pair"},
    }};
    // "subnet-1" is cut to "subnet" and "i-1" to "i". The cut is at the first dash, so later
    // dashes in the ID do not matter.
    const auto dash = id.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return paired(kinds, id.substr(0, dash));
}

// What a creation makes, by action.
std::optional<std::string_view> created_kind(std::string_view action) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kinds{{
        {"CreateVpc", "vpc"},
        {"CreateSubnet", "subnet"},
        {"CreateInternetGateway", "internet-gateway"},
        {"CreateRouteTable", "route-table"},
        {"CreateSecurityGroup", "security-group"},
        {"CreateNetworkAcl", "network-acl"},
    }};
    return paired(kinds, action);
}

// The identifiers other actions name, in the order their ARNs come.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> named_ids{{
    {"VpcId", "vpc"},
    {"SubnetId", "subnet"},
    {"GroupId", "security-group"},
    {"NetworkAclId", "network-acl"},
    {"InternetGatewayId", "internet-gateway"},
    {"RouteTableId", "route-table"},
}};

// The identifier an action cannot go without, where it has one.
std::optional<std::string_view> required_id(std::string_view action) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> required{{
        {"DeleteVpc", "VpcId"},
        {"ModifyVpcAttribute", "VpcId"},
        {"DeleteSubnet", "SubnetId"},
        {"ModifySubnetAttribute", "SubnetId"},
        {"AttachInternetGateway", "InternetGatewayId"},
        {"DetachInternetGateway", "InternetGatewayId"},
        {"DeleteInternetGateway", "InternetGatewayId"},
        {"DeleteRouteTable", "RouteTableId"},
        {"CreateRoute", "RouteTableId"},
        {"DeleteRoute", "RouteTableId"},
        {"AssociateRouteTable", "RouteTableId"},
        {"DeleteSecurityGroup", "GroupId"},
        {"AuthorizeSecurityGroupIngress", "GroupId"},
        {"AuthorizeSecurityGroupEgress", "GroupId"},
        {"RevokeSecurityGroupIngress", "GroupId"},
        {"RevokeSecurityGroupEgress", "GroupId"},
        {"DeleteNetworkAcl", "NetworkAclId"},
        {"CreateNetworkAclEntry", "NetworkAclId"},
        {"ReplaceNetworkAclEntry", "NetworkAclId"},
        {"DeleteNetworkAclEntry", "NetworkAclId"},
        {"ReplaceNetworkAclAssociation", "NetworkAclId"},
    }};
    return paired(required, action);
}

// Gives the ARNs an action touches. The branches run from the most specific to the most general,
// and the generic lookup by identifier at the end must stay last.
std::vector<std::string> resources(std::string_view action, const QueryParams& params,
                                   const Arns& arns) {
    if (action == "StartInstances" || action == "StopInstances" || action == "RebootInstances" ||
        action == "TerminateInstances") {
        std::vector<std::string> out;
        for (const auto& id : params.list("InstanceId")) out.push_back(arns.of("instance", id));
        return out;
    }
    if (action == "GetConsoleOutput") return {arns.of("instance", required(params, "InstanceId"))};
    if (action == "CreateTags" || action == "DeleteTags") {
        std::vector<std::string> out;
        for (const auto& id : params.list("ResourceId")) {
            const auto kind = tagged_kind(id);
            // An ID with no dash or an unknown prefix, such as "eni-1", becomes "*", so it is
            // still represented in the list.
            out.push_back(kind ? arns.of(*kind, id) : "*");
        }
        return out;
    }
    if (action == "RunInstances") {
        // The instance does not exist yet, so it is covered by a wildcard. The image is mandatory;
        // subnet, security groups and key add an ARN only when the query names them.
        std::vector<std::string> out{arns.of("instance", "*"),
                                     arns.image(required(params, "ImageId"))};
        if (const auto subnet = params.get("SubnetId")) out.push_back(arns.of("subnet", *subnet));
        for (const auto& group : params.list("SecurityGroupId")) {
            out.push_back(arns.of("security-group", group));
        }
        if (const auto key = params.get("KeyName")) out.push_back(arns.of("key-pair", *key));
        return out;
    }
    if (action == "CreateKeyPair" || action == "ImportKeyPair") {
        return {arns.of("key-pair", required(params, "KeyName"))};
    }
    if (action == "DeleteKeyPair") {
        // The name decides when it is given, since key pair ARNs are built from names here. With
        // only KeyPairId the name is not known, so the resource is "*"; with neither, the refusal
        // names KeyPairId.
        const auto key = params.get("KeyName");
        if (key) return {arns.of("key-pair", *key)};
        (void)required(params, "KeyPairId");
        return {"*"};
    }
    // Describe actions get "*" even if the query lists IDs.
    if (action.starts_with("Describe") || action == "DisassociateRouteTable") return {"*"};
    if (const auto kind = created_kind(action)) {
        std::vector<std::string> out{arns.of(*kind, "*")};
        if (const auto vpc = params.get("VpcId")) out.push_back(arns.of("vpc", *vpc));
        return out;
    }
    // The association is the first identifier its router asks for, so it is refused first.
    if (action == "ReplaceNetworkAclAssociation") (void)required(params, "AssociationId");
    std::vector<std::string> out;
    // ARNs follow the table's order, not the query's: AssociateRouteTable with a RouteTableId and
    // a SubnetId gives the subnet first, then the route table.
    for (const auto& [name, kind] : named_ids) {
        if (const auto id = params.get(name)) out.push_back(arns.of(kind, *id));
    }
    // Any identifier found settles the matter, so a group given by both ID and name is matched by
    // its ID.
    if (!out.empty()) return out;
    // A group named by its name alone: its ID, and so its ARN, is known only to the router.
    if (params.get("GroupName")) return {"*"};
    // Nothing named: the refusal the action's router gives for its identifier.
    if (const auto name = required_id(action)) throw AwsError::missing_parameter(*name);
    return out;
}

}  // namespace

// An empty optional means the action is not one the query API serves, which differs from a list of
// targets. A query without Action is refused outright.
std::optional<std::vector<Target>> targets(const std::string& account, const AwsRequest& request) {
    const QueryParams params = call::parameters(request);
    const auto action = params.get("Action");
    if (!action) throw AwsError::missing_parameter("Action");
    // Comes before any other parameter is required, so an unknown action is not refused for a
    // missing identifier.
    if (!served(*action)) return std::nullopt;
    const Arns arns{request.region.name(), account};
    // CreateVpc, for example, becomes "ec2:CreateVpc".
    const std::string iam_action = "ec2:" + *action;
    std::vector<Target> out;
    for (auto& resource : resources(*action, params, arns))
        out.push_back({iam_action, std::move(resource)});
    // Tagging instances at launch needs a second permission next to ec2:RunInstances. It applies
    // to the wildcard instance because the new IDs are not known yet.
    if (*action == "RunInstances" && !params.resource_type_tags("instance").empty()) {
        out.push_back({"ec2:CreateTags", arns.of("instance", "*")});
    }
    return out;
}

}  // namespace quoravin::routes::ec2::permissions
