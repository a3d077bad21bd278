/*
 * Reads each policy's document text, puts its statements through one chain of tests (service,
 * action, resource, conditions) and folds the effects of those that pass into one verdict. The
 * JSON helpers turn a missing member or a wrong type into null or an empty list, so that an odd
 * statement fails a test instead of throwing.
 */
#include "services/logs/event_target.hpp"

#include <algorithm>
#include <vector>

#include "models/aws/text.hpp"
#include "models/json/reader.hpp"
#include "services/policy/resource_policy.hpp"
#include "services/glob/glob.hpp"

namespace quoravin::services::logs {

namespace {

// Deeper documents contribute nothing, as IAM refuses them.
constexpr std::size_t policy_depth = 128;

namespace resource_policy = services::policy::resource_policy;

// A string gives itself, an array its string elements, anything else nothing.
std::vector<std::string> strings(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& element : value) {
            if (element.is_string()) out.push_back(element.get<std::string>());
        }
    }
    return out;
}

// The shared null lets look-ups nest without checks: a Principal that is the string "*" has no
// "Service", so the inner result leads to null and then to an empty list. The result may point
// into `object`, which must outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* name) {
    static const nlohmann::json none;
    if (!object.is_object()) return none;
    const auto found = object.find(name);
    return found == object.end() ? none : *found;
}

bool conditions_hold(const nlohmann::json& condition, std::string_view account,
                     std::string_view source_arn) {
    // A statement without a Condition arrives here as null and is unrestricted.
    if (!condition.is_object()) return true;
    for (const auto& [op, keys] : condition.items()) {
        const bool like = op == "ArnLike";
        if ((!like && op != "StringEquals" && op != "ArnEquals") || !keys.is_object()) {
            return false;
        }
        for (const auto& [key, value] : keys.items()) {
            const auto name = models::aws::lower(key);
            std::string_view compared;
            if (name == "aws:sourceaccount") {
                compared = account;
            } else if (name == "aws:sourcearn") {
                compared = source_arn;
            } else {
                return false;
            }
            const auto patterns = strings(value);
            // One matching value is enough for a key, while every key of every operator must
            // match: "aws:SourceAccount" with ["1", "2"] holds for account "2". An empty list
            // matches nothing, so the statement does not count.
            const bool matched = std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) {
                return like ? glob::glob(p, compared) : p == compared;
            });
            if (!matched) return false;
        }
    }
    return true;
}

bool counts(const nlohmann::json& statement, std::string_view resource, std::string_view account,
            std::string_view source_arn) {
    const auto services = strings(member(member(statement, "Principal"), "Service"));
    if (std::find(services.begin(), services.end(), "events.amazonaws.com") == services.end()) {
        return false;
    }
    const auto actions = strings(member(statement, "Action"));
    if (std::none_of(actions.begin(), actions.end(), [](const auto& action) {
            return action == "*" || action == "logs:*" || action == "logs:PutLogEvents";
        })) {
        return false;
    }
    const auto resources = strings(member(statement, "Resource"));
    if (std::none_of(resources.begin(), resources.end(),
                     [&](const auto& pattern) { return glob::glob(pattern, resource); })) {
        return false;
    }
    return conditions_hold(member(statement, "Condition"), account, source_arn);
}

}  // namespace

TargetVerdict event_target_verdict(const std::map<std::string, models::logs::PolicyPtr>& policies,
                                   std::string_view resource, std::string_view account,
                                   std::string_view source_arn) {
    auto verdict = TargetVerdict::unmentioned;
    for (const auto& [name, policy] : policies) {
        const auto& text = member(*policy, "policyDocument");
        // The document is stored as JSON text inside the record, hence the second parse.
        if (!text.is_string()) continue;
        const auto document =
            resource_policy::read(text.get_ref<const std::string&>(), policy_depth);
        if (!document) continue;
        for (const auto* statement :
             resource_policy::statements(*document, resource_policy::Single::objects)) {
            if (!counts(*statement, resource, account, source_arn)) continue;
            const auto& effect = member(*statement, "Effect");
            if (effect == "Deny") return TargetVerdict::denied;
            // An Allow is only remembered, because a later statement or policy may still deny:
            // Allow in policy "a" and Deny in policy "b" give denied.
            if (effect == "Allow") verdict = TargetVerdict::allowed;
        }
    }
    return verdict;
}

}  // namespace quoravin::services::logs
