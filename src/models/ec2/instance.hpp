// The EC2 instance record and the values it carries: its state, the reason for that state and
// the instance profile it was launched with. Plain values: copies are deep and independent.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/date_time.hpp"
#include "models/tag.hpp"

namespace quoravin::models::ec2::instance {

// The instance profile of an instance, as IAM resolved it at launch.
struct IamInstanceProfile {
    std::string arn;
    std::string id;

    bool operator==(const IamInstanceProfile&) const = default;
};

// {"arn": …, "id": …}
void to_json(nlohmann::json& j, const IamInstanceProfile& profile);

// The state's code is its ordinal times 16.
enum class InstanceState : std::uint8_t {
    pending,
    running,
    shutting_down,
    terminated,
    stopping,
    stopped,
};

inline constexpr std::size_t instance_state_count = 6;

// "pending", "running", "shutting-down", "terminated", "stopping", "stopped".
std::string_view state_name(InstanceState state);
constexpr int state_code(InstanceState state) { return static_cast<int>(state) * 16; }

// Why an instance is in its state.
struct StateReason {
    std::string code;
    std::string message;

    // "Client.UserInitiatedShutdown" with "Client.UserInitiatedShutdown: User initiated shutdown".
    static StateReason user_shutdown();
    // "Server.InternalError" with "Server.InternalError: " and the failure's non-blank lines,
    // trimmed and joined with "; ", capped at 1024 bytes.
    static StateReason internal(std::string_view failure);

    bool operator==(const StateReason&) const = default;
};

struct InstanceSize {
    std::uint32_t vcpus = 0;
    std::uint32_t memory_mib = 0;

    bool operator==(const InstanceSize&) const = default;
};

struct Instance {
    std::string id;              // "i-…"
    std::string reservation_id;  // "r-…"
    std::string image_id;
    std::string instance_type;
    std::string architecture;
    std::string subnet_id;
    std::string vpc_id;
    std::string availability_zone;
    std::vector<std::pair<std::string, std::string>> groups;  // group ID, group name
    std::vector<tag::Tag> tags;
    std::optional<std::string> private_ip_address;
    std::optional<std::string> key_name;
    std::optional<StateReason> state_reason;
    std::optional<IamInstanceProfile> iam_instance_profile;
    date_time::Instant launch_time{};
    std::uint32_t launch_index = 0;
    InstanceState state = InstanceState::pending;

    // Every field; the ledger itself tells instances apart by their state alone.
    bool operator==(const Instance&) const = default;
};

// A RunInstances request as the endpoint decodes it; the instance profile travels beside it.
struct LaunchRequest {
    std::string image_id;
    std::string instance_type;
    std::vector<std::string> security_group_ids;
    std::vector<std::string> security_group_names;
    std::vector<tag::Tag> tags;
    std::optional<std::string> subnet_id;
    std::optional<std::string> availability_zone;  // Placement.AvailabilityZone
    std::optional<std::string> user_data;  // still base64
    std::optional<std::string> key_name;
    std::int64_t min_count = 1;
    std::int64_t max_count = 1;
};

// The instances of one RunInstances call, in launch-index order.
struct Reservation {
    std::string reservation_id;
    std::string owner_id;
    std::vector<Instance> instances;
};

// One planned move of a named instance; equal states are a move that changes nothing.
struct StateChange {
    std::string instance_id;
    InstanceState previous = InstanceState::pending;
    InstanceState current = InstanceState::pending;

    bool operator==(const StateChange&) const = default;
};

}  // namespace quoravin::models::ec2::instance
