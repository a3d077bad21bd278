// Service sessions: the trust context, the scoped trust policy and the duration check of a session
// the emulator issues itself (sessions/service_issue.cpp issues it).
#include "services/iam/service_sessions.hpp"

#include <nlohmann/json.hpp>

#include "models/json/reader.hpp"

namespace quoravin::services::iam::service_sessions {

AwsError untrusted() {
    return AwsError("AccessDenied", "Execution role does not trust this service", 403);
}

services::policy::matching::Context trust_context(std::string_view account,
                                                  std::string_view service,
                                                  const std::optional<std::string>& source_arn) {
    services::policy::matching::Context context;
    context["aws:SourceAccount"] = {std::string(account)};
    context["aws:PrincipalServiceName"] = {std::string(service)};
    if (source_arn) context["aws:SourceArn"] = {*source_arn};
    return context;
}

// Nothing is written back to the role: a copy is parsed, changed and returned as new text.
std::string scoped_trust(std::string_view policy, std::string_view role_arn) {
    using nlohmann::json;
    // A text that does not parse becomes null here, so the object check below refuses it together
    // with valid JSON of another type, such as "[1]".
    json document = models::json::parse_if(policy).value_or(nullptr);
    if (!document.is_object()) throw untrusted();
    auto found = document.find("Statement");
    if (found == document.end()) throw untrusted();
    const auto scope = [&](json& statement) {
        if (!statement.is_object()) throw untrusted();
        // A statement with either member keeps its own scope; adding Resource beside a NotResource
        // would give it both.
        if (!statement.contains("Resource") && !statement.contains("NotResource")) {
            statement["Resource"] = std::string(role_arn);
        }
    };
    if (found->is_array()) {
        for (auto& statement : *found) scope(statement);
    } else {
        // A lone statement stays an object in the result. A string or number in its place reaches
        // the same check inside scope and is refused.
        scope(*found);
    }
    return document.dump();
}

void validate_duration(std::int64_t duration, std::int64_t role_maximum) {
    // Both ends are inclusive: with a role maximum of 1800, 1800 passes and 1801 is refused.
    if (duration < min_duration || duration > max_duration || duration > role_maximum) {
        throw untrusted();
    }
}

}  // namespace quoravin::services::iam::service_sessions
