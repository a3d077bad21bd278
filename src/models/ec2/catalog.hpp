// The fixed world EC2 describes around the resources clients make (machine images, zones,
// instance types) and the values of a describe request (filters, selections, pages). Plain
// values; the catalogs are built once and read-only afterwards, safe to share between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ec2/instance.hpp"
#include "models/error.hpp"

namespace quoravin::models::ec2::catalog {

struct MachineImage {
    std::string image_id;
    std::string name;  // the image source the configuration maps the ID to
    std::string architecture;

    bool operator==(const MachineImage&) const = default;
};

struct AvailabilityZone {
    std::string zone_name;
    std::string zone_id;
    std::string region_name;

    bool operator==(const AvailabilityZone&) const = default;
};

// One row of a tag listing.
struct TagDescription {
    std::string resource_id;
    std::string resource_type;
    std::string key;
    std::string value;

    bool operator==(const TagDescription&) const = default;
};

// One Filter.N of a describe request.
struct DescribeFilter {
    std::string name;
    std::vector<std::string> values;

    bool operator==(const DescribeFilter&) const = default;
};

// The identifiers (or names) a describe request names, and its filters, in request order.
struct Selection {
    std::vector<std::string> ids;
    std::vector<DescribeFilter> filters;

    bool operator==(const Selection&) const = default;
};

// A page of a describe result and the token of the next one, if any.
template <class T>
struct Page {
    std::vector<T> items;
    std::optional<std::string> next_token;
};

struct PageRequest {
    std::optional<std::uint64_t> max_results;
    std::optional<std::string> next_token;

    // 0 without a token; else the offset of a token `token` issued (the shared paging token of
    // models/aws/paging.hpp, bound to no request). Throws AwsError "InvalidPaginationToken"
    // (400) "The token '{token}' is invalid." otherwise.
    std::uint64_t offset() const;
    // The token of the page that starts at `offset`.
    static std::string token(std::uint64_t offset);

    // The records from offset() to offset() + max_results (all when no max, saturating), and a
    // token when records remain past the page.
    template <class T>
    Page<T> slice(const std::vector<T>& records) const {
        const std::uint64_t start = offset();
        const std::uint64_t size = max_results.value_or(records.size());
        const std::uint64_t end = size > UINT64_MAX - start ? UINT64_MAX : start + size;
        Page<T> page;
        for (std::uint64_t i = start; i < end && i < records.size(); ++i) {
            page.items.push_back(records[i]);
        }
        if (end < records.size()) page.next_token = token(end);
        return page;
    }
};

// A "….NotFound" refusal (404) "The {what} '{id}' does not exist", called with the ID: the one
// wording of a missing EC2 resource, for EC2's operations and the services that read them.
struct NotFound {
    std::string_view code;
    std::string_view what;

    AwsError operator()(std::string_view id) const;
};

inline constexpr NotFound vpc_not_found{"InvalidVpcID.NotFound", "vpc ID"};
inline constexpr NotFound subnet_not_found{"InvalidSubnetID.NotFound", "subnet ID"};
inline constexpr NotFound route_table_not_found{"InvalidRouteTableID.NotFound", "routeTable ID"};
inline constexpr NotFound association_not_found{"InvalidAssociationID.NotFound", "association ID"};
inline constexpr NotFound gateway_not_found{"InvalidInternetGatewayID.NotFound",
                                            "internetGateway ID"};
inline constexpr NotFound group_not_found{"InvalidGroup.NotFound", "security group"};
inline constexpr NotFound rule_not_found{"InvalidSecurityGroupRuleId.NotFound",
                                         "security group rule ID"};
inline constexpr NotFound acl_not_found{"InvalidNetworkAclID.NotFound", "network ACL ID"};
inline constexpr NotFound instance_not_found{"InvalidInstanceID.NotFound", "instance ID"};
inline constexpr NotFound key_pair_not_found{"InvalidKeyPair.NotFound", "key pair"};
inline constexpr NotFound key_pair_id_not_found{"InvalidKeyPair.NotFound", "key pair ID"};

// "InvalidAMIID.NotFound" (404) "The image id '[{id}]' does not exist": the one wording of a
// missing image, for the catalog and the EC2 operations alike.
AwsError image_not_found(std::string_view image_id);

// The images the configuration names (image ID → image source), all of one architecture.
class ImageCatalog {
  public:
    ImageCatalog(std::map<std::string, std::string> images, std::string architecture);

    // The image of one map entry, with the catalog's architecture.
    MachineImage image(const std::string& image_id, const std::string& source) const;
    // The image with exactly this ID, or AwsError "InvalidAMIID.NotFound" (404).
    MachineImage resolve(std::string_view image_id) const;
    // Every image, in image ID order.
    std::vector<MachineImage> images() const;

    const std::string& architecture() const { return architecture_; }

  private:
    std::map<std::string, std::string, std::less<>> images_;
    std::string architecture_;
};

// The fixed table of instance types, in byte order of their names.
class InstanceTypes {
  public:
    InstanceTypes();

    // The size of exactly this type, or AwsError "InvalidParameterValue" (400) "Invalid value
    // '{name}' for InstanceType.".
    instance::InstanceSize size(std::string_view name) const;
    const std::map<std::string, instance::InstanceSize, std::less<>>& types() const { return types_; }

    // The type RunInstances launches when the request names none.
    static constexpr std::string_view default_type = "m1.small";

  private:
    std::map<std::string, instance::InstanceSize, std::less<>> types_;
};

}  // namespace quoravin::models::ec2::catalog
