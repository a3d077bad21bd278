/*
 * Supplies the texts and JSON of instance records: state names, the profile's JSON object and the
 * reasons given for a state. The longest path turns a multi-line failure into one capped message,
 * line by line.
 */
#include "models/ec2/instance.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/ec2/text.hpp"
#include "models/ec2/white_space.hpp"

namespace quoravin::models::ec2::instance {

void to_json(nlohmann::json& j, const IamInstanceProfile& profile) {
    j = nlohmann::json{{"arn", profile.arn}, {"id", profile.id}};
}

std::string_view state_name(InstanceState state) {
    // Looked up by ordinal, so the order must match InstanceState.
    static constexpr std::array<std::string_view, 6> names = {
        "pending", "running", "shutting-down", "terminated", "stopping", "stopped"};
    return names[static_cast<std::size_t>(state)];
}

StateReason StateReason::user_shutdown() {
    return {"Client.UserInitiatedShutdown",
            "Client.UserInitiatedShutdown: User initiated shutdown"};
}

StateReason StateReason::internal(std::string_view failure) {
    std::string message = "Server.InternalError: ";
    bool first = true;
    while (!failure.empty()) {
        const std::size_t feed = failure.find('\n');
        std::string_view line = failure.substr(0, feed);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Without a line feed the rest is consumed whole. npos + 1 would wrap to 0, remove nothing
        // and loop forever.
        failure.remove_prefix(feed == std::string_view::npos ? failure.size() : feed + 1);
        line = white_space::trim(line);
        // Skipped before the separator is added, so blank lines leave no doubled "; ".
        if (line.empty()) continue;
        if (!first) message += "; ";
        message += line;
        first = false;
    }
    // The cap covers the prefix too, not just the failure's text.
    return {"Server.InternalError", text::CappedText(message, text::reason_cap).take()};
}

}  // namespace quoravin::models::ec2::instance
