// Feeds arbitrary policy documents and ARNs to the check of whether EventBridge may deliver to a
// log group: the first line is the rule's ARN, the second the group's resource text, the rest
// the policy document. Every verdict is an expected outcome; crashes, leaks and time growing
// past pattern length times text length are not.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "services/logs/event_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto first = text.find('\n');
    const std::string source = text.substr(0, first);
    std::string rest = first == std::string::npos ? "" : text.substr(first + 1);
    const auto second = rest.find('\n');
    const std::string resource = rest.substr(0, second);
    const std::string document = second == std::string::npos ? "" : rest.substr(second + 1);
    std::map<std::string, quoravin::models::logs::PolicyPtr> policies;
    policies["p"] = std::make_shared<const nlohmann::json>(
        nlohmann::json{{"policyDocument", document}, {"policyName", "p"}});
    // A record without a document contributes nothing.
    policies["q"] = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    quoravin::services::logs::event_target_verdict(policies, resource, "000000000000", source);
    return 0;
}
