// The instance record kept in the configuration of the machine that runs an instance: the
// launch-time facts of the instance, its VPC and its subnet, from which start-up recovery and
// guest-log collection work. Plain values owning copies of everything; safe to share once made.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/ec2/cidr.hpp"
#include "models/ec2/instance.hpp"
#include "models/ec2/network.hpp"
#include "models/tag.hpp"

namespace quoravin::models::ec2::record {

// The machine configuration key the serialized record is stored under.
inline constexpr std::string_view machine_key = "user.quoravin.instance";

// A record that cannot be read ("unreadable instance record: " and the fault) or whose subnet
// block is bad ("bad subnet CIDR " and the stored text).
class RecordError : public std::runtime_error {
  public:
    explicit RecordError(const std::string& message) : std::runtime_error(message) {}
};

struct GroupFacts {
    std::string id;
    std::string name;

    bool operator==(const GroupFacts&) const = default;
};

struct InstanceFacts {
    std::string id;
    std::string reservation_id;
    std::string image_id;
    std::string instance_type;
    std::string architecture;
    std::vector<GroupFacts> groups;
    std::optional<std::string> key_name;
    std::optional<instance::IamInstanceProfile> iam_instance_profile;
    std::uint32_t launch_index = 0;
    date_time::Instant launched{};
    std::vector<tag::Tag> tags;

    bool operator==(const InstanceFacts&) const = default;
};

struct VpcFacts {
    std::string id;
    std::string cidr;  // display form, checked where it is used
    std::string tenancy;
    bool is_default = false;
    std::vector<tag::Tag> tags;

    bool operator==(const VpcFacts&) const = default;
};

struct SubnetFacts {
    std::string id;
    std::string cidr;  // display form, checked by subnet_cidr
    std::string availability_zone;
    bool map_public_ip = false;
    std::vector<tag::Tag> tags;

    bool operator==(const SubnetFacts&) const = default;
};

struct InstanceRecord {
    std::string region;
    InstanceFacts instance;
    VpcFacts vpc;
    SubnetFacts subnet;

    // The record of a launched instance placed in `subnet` of `vpc`.
    static InstanceRecord make(const std::string& region, const instance::Instance& launched,
                               const network::Vpc& vpc, const network::Subnet& subnet);

    // Compact JSON with the members in their fixed order, absent values as null. Throws
    // std::logic_error only for a text that is not UTF-8, which no record holds.
    std::string serialized() const;

    // The record in `text`; throws RecordError for a syntax fault, trailing text, a repeated
    // member anywhere, a missing required member or a member of the wrong type. Unknown members
    // are skipped.
    static InstanceRecord parse(std::string_view text);

    // The instance as launched, in `state`, with `private_address` and no state reason. (Not
    // named instance: the member holding the facts has that name.)
    instance::Instance rebuild_instance(instance::InstanceState state,
                                        std::optional<std::string> private_address) const;

    // The subnet's block; throws RecordError "bad subnet CIDR " and the stored text when it is
    // not a network block.
    cidr::Cidr subnet_cidr() const;

    bool operator==(const InstanceRecord&) const = default;
};

// Tags as the record writes them, a compact JSON array of {"key","value"}: the form an instance's
// tags are kept in on its machine once they change after the launch.
std::string serialized_tags(const std::vector<tag::Tag>& tags);
// The tags of `text`; throws RecordError "unreadable tags: " and the fault.
std::vector<tag::Tag> parse_tags(std::string_view text);

}  // namespace quoravin::models::ec2::record
