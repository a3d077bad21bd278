// The ListenerRules component of Elbv2 and the matching of requests against rules.
#include "services/elbv2/rules.hpp"

#include <algorithm>
#include <set>

#include "services/elbv2/catalog.hpp"
#include "services/elbv2/components.hpp"

namespace quoravin::services::elbv2 {

using catalog::invalid;
using catalog::not_found;

namespace rules {

namespace {

// The ranges are spelled out so the result doesn't depend on the locale. An underscore is refused,
// and the two wildcards are allowed because values are patterns.
bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '*' || c == '?';
}

void check_value(const std::string& field, const std::string& value) {
    const auto bad = [] { return invalid("Invalid rule condition value"); };
    if (value.empty() || value.size() > 128) throw bad();
    for (const char c : value) {
        // The cast makes a byte such as 0xC3 read as 195 and not as a negative number where char
        // is signed. The range 33 to 126 then excludes control characters, the space and
        // everything beyond ASCII.
        const auto code = static_cast<unsigned char>(c);
        if (code < 33 || code > 126) throw bad();
    }
    // validate has already limited `field` to two names, so the other branch can only be a path.
    // Its front() needs the check for an empty value made above.
    if (field == "host-header") {
        if (value.find('.') == std::string::npos) throw bad();
        if (!std::all_of(value.begin(), value.end(), host_character)) throw bad();
    } else if (value.front() != '/') {
        throw bad();
    }
}

// Changes ASCII letters only and is defined for any char value, whereas std::tolower must not be
// given a negative one.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void validate(std::uint16_t priority, const std::vector<RuleCondition>& conditions) {
    if (priority < 1 || priority > 50000 || conditions.empty() || conditions.size() > 2) {
        throw invalid("Invalid rule priority or conditions");
    }
    // Both totals run across all conditions and are judged only after the loop, so a malformed
    // value is reported ahead of an excess count.
    std::size_t values = 0;
    std::size_t wildcards = 0;
    std::set<std::string> fields;
    for (const auto& condition : conditions) {
        // The name is tested first, so insert() sees only the two known fields and returns false
        // on a repeat. Names are compared exactly, so "Host-Header" is refused.
        if ((condition.field != "host-header" && condition.field != "path-pattern") ||
            !fields.insert(condition.field).second || condition.values.empty() ||
            condition.values.size() > 3) {
            throw invalid(
                "Only one host-header and path-pattern condition with up to three values is "
                "supported");
        }
        for (const auto& value : condition.values) {
            wildcards += static_cast<std::size_t>(std::count(value.begin(), value.end(), '*') +
                                                  std::count(value.begin(), value.end(), '?'));
            check_value(condition.field, value);
        }
        values += condition.values.size();
    }
    // Two conditions may each hold three values, which makes 6 and fails here although each
    // condition passed by itself.
    if (values > 5 || wildcards > 5) throw invalid("Too many condition values or wildcards");
}

// The records are looked up in the caller's state, so the caller must hold the lock throughout.
// The order of the lookups decides which error is reported when several things are missing.
void validate_group(const State& state, const std::string& listener_arn,
                    const std::string& group_arn) {
    const auto* listener = state.listener(listener_arn);
    if (listener == nullptr) throw not_found("ListenerNotFound");
    const auto* balancer = state.balancer(listener->load_balancer_arn);
    if (balancer == nullptr) throw not_found("LoadBalancerNotFound");
    const auto* group = state.group(group_arn);
    if (group == nullptr) throw not_found("TargetGroupNotFound");
    // A Lambda group is exempt from the comparison of VPCs.
    if (!group->lambda() && group->vpc_id != balancer->vpc_id) {
        throw invalid("Target group and load balancer must share a VPC");
    }
}

// Built afresh from the listener whenever it is needed, so it follows the listener's current
// default group. The priority stays unset, and list() relies on that to recognise it and sort it
// last.
ListenerRule default_rule(const Listener& listener) {
    ListenerRule rule;
    rule.arn = listener.arn + "/default";
    rule.listener_arn = listener.arn;
    rule.target_group_arn = listener.target_group_arn;
    return rule;
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
    // Greedy matching with one backtrack point: linear in practice, quadratic at worst.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Notes where the star sits and first lets it cover nothing; `resume` is the text
            // position to which a later mismatch returns.
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // Lets the latest star cover one more character and retries what follows it. For
            // "/a*b*c" on "/axxbyyc" the first star grows over "xx" until "b" fits, then the
            // second grows over "yy" until "c" fits.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so the pattern may have nothing but stars left. "/a*b*c" fails on
    // "/axxbyy" because its "c" remains.
    return p == pattern.size();
}

bool matches(const ListenerRule& rule, std::string_view host, std::string_view path) {
    // The host is lowered once, outside the loops, since each host value is compared with it.
    std::string lower_host(host);
    std::transform(lower_host.begin(), lower_host.end(), lower_host.begin(), lower);
    for (const auto& condition : rule.conditions) {
        const bool on_host = condition.field == "host-header";
        // Values are alternatives, whereas conditions must all hold. A condition without values is
        // never satisfied, so it makes the rule match nothing.
        const bool satisfied =
            std::any_of(condition.values.begin(), condition.values.end(), [&](const auto& value) {
                if (!on_host) return matches_pattern(value, path);
                std::string lower_value(value);
                std::transform(lower_value.begin(), lower_value.end(), lower_value.begin(), lower);
                return matches_pattern(lower_value, lower_host);
            });
        if (!satisfied) return false;
    }
    return true;
}

// Returns a reference into a stored rule or into the listener, so it is valid only while the
// caller holds the lock and the state stays unchanged.
const std::string& choose(const State& state, const Listener& listener, std::string_view host,
                          std::string_view path) {
    // The index is ordered by listener ARN, priority and rule ARN. Starting at priority 0 lands on
    // the listener's first rule, because priorities begin at 1, and the walk ends at the first
    // entry of another listener.
    for (auto at = state.ranked.lower_bound({listener.arn, 0, std::string()});
         at != state.ranked.end() && std::get<0>(*at) == listener.arn; ++at) {
        const auto* rule = state.rule(std::get<2>(*at));
        // The walk goes upwards by priority, so the first match is the answer and later rules need
        // no look.
        if (rule != nullptr && matches(*rule, host, path)) return rule->target_group_arn;
    }
    return listener.target_group_arn;
}

}  // namespace rules

namespace {

// The listener whose default rule `arn` is, if any.
const Listener* default_of(const State& state, const std::string& arn) {
    constexpr std::string_view suffix = "/default";
    // Something must precede the suffix, since the rest is taken as the listener's ARN. If no such
    // listener exists the result is null, and callers then treat the ARN as an ordinary unknown
    // rule.
    if (arn.size() <= suffix.size() || !arn.ends_with(suffix)) return nullptr;
    return state.listener(arn.substr(0, arn.size() - suffix.size()));
}

bool priority_taken(const State& state, const std::string& listener_arn, std::uint16_t priority) {
    // lower_bound finds the first entry at or after this priority. That entry may belong to a
    // higher priority or to another listener, so both are compared.
    const auto at = state.ranked.lower_bound({listener_arn, priority, std::string()});
    return at != state.ranked.end() && std::get<0>(*at) == listener_arn &&
           std::get<1>(*at) == priority;
}

}  // namespace

ListenerRule ListenerRules::create(const Region& region, const std::string& listener_arn,
                                   std::uint16_t priority,
                                   const std::vector<RuleCondition>& conditions,
                                   const std::string& group_arn) {
    // Needs no state and so runs before the lock is taken. As a result a bad priority is reported
    // even when the listener or group would be refused as well.
    rules::validate(priority, conditions);
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    rules::validate_group(state, listener_arn, group_arn);
    if (priority_taken(state, listener_arn, priority)) throw not_found("PriorityInUse");
    // rules_of doesn't include the default rule, so a listener can hold 100 created rules besides
    // it.
    if (state.rules_of(listener_arn).size() >= 100) throw not_found("TooManyRules");
    ListenerRule rule;
    rule.arn = state_.arn(region, "listener-rule/app", "rule");
    rule.listener_arn = listener_arn;
    rule.conditions = conditions;
    rule.target_group_arn = group_arn;
    rule.priority = priority;
    // All refusals come before this point, so a failed call stores no rule.
    state.put_rule(rule);
    return rule;
}

ListenerRule ListenerRules::modify(const Region& region, const std::string& rule_arn,
                                   const std::optional<std::vector<RuleCondition>>& conditions,
                                   const std::optional<std::string>& group_arn) {
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    // Default rules aren't stored, so this test has to come before the lookup; otherwise their
    // ARNs would be reported as not found.
    if (default_of(state, rule_arn) != nullptr) throw not_found("OperationNotPermitted");
    const auto* stored = state.rule(rule_arn);
    if (stored == nullptr) throw not_found("RuleNotFound");
    // Changes are made to a copy. If the conditions are accepted and the group is then refused,
    // the stored rule remains as it was.
    auto rule = *stored;
    if (conditions) {
        // The rule's own priority is passed along because validate needs one. The dereference
        // relies on stored rules having a priority, as create() gives them.
        rules::validate(*rule.priority, *conditions);
        rule.conditions = *conditions;
    }
    if (group_arn) {
        rules::validate_group(state, rule.listener_arn, *group_arn);
        rule.target_group_arn = *group_arn;
    }
    state.put_rule(rule);
    return rule;
}

void ListenerRules::remove(const Region& region, const std::string& rule_arn) {
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    // Takes the checks in the same order as modify(), so both calls refuse a default rule and an
    // unknown one alike.
    if (default_of(state, rule_arn) != nullptr) throw not_found("OperationNotPermitted");
    if (state.rule(rule_arn) == nullptr) throw not_found("RuleNotFound");
    state.erase_rule(rule_arn);
}

std::vector<ListenerRule> ListenerRules::set_priorities(
    const Region& region, const std::vector<std::pair<std::string, std::uint16_t>>& priorities) {
    // A repeated ARN makes the set smaller than the request. The set is used again below to tell
    // moving rules from untouched ones.
    std::set<std::string> distinct;
    for (const auto& pair : priorities) distinct.insert(pair.first);
    if (priorities.empty() || distinct.size() != priorities.size()) {
        throw invalid("Specify distinct rule ARNs");
    }
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    // The new versions are collected here and written only after all checks, so a refusal changes
    // no priority.
    std::vector<ListenerRule> changed;
    for (const auto& [rule_arn, priority] : priorities) {
        const auto* stored = state.rule(rule_arn);
        if (stored == nullptr) throw not_found("RuleNotFound");
        // The new priority is checked together with the conditions the rule already has, because
        // validate takes both.
        rules::validate(priority, stored->conditions);
        changed.push_back(*stored);
        changed.back().priority = priority;
    }
    // The priorities every listener holds afterwards: its untouched rules' and the new ones.
    std::set<std::pair<std::string, std::uint16_t>> taken;
    for (const auto& rule : changed) {
        // Catches two rules of the request that want the same number. The listener is part of the
        // key, so rules of different listeners may share one.
        if (!taken.emplace(rule.listener_arn, *rule.priority).second) {
            throw not_found("PriorityInUse");
        }
    }
    // The index still shows the old priorities. A holder that is itself in the request is ignored
    // because it is being given a number too, which lets rules at 1 and 2 swap. Looking at the
    // first holder suffices, as a listener has at most one rule per priority.
    for (const auto& rule : changed) {
        const auto at =
            state.ranked.lower_bound({rule.listener_arn, *rule.priority, std::string()});
        if (at != state.ranked.end() && std::get<0>(*at) == rule.listener_arn &&
            std::get<1>(*at) == *rule.priority && !distinct.contains(std::get<2>(*at))) {
            throw not_found("PriorityInUse");
        }
    }
    // During a swap two rules briefly share a priority. The index can hold both because the rule
    // ARN is part of its key, and the exclusive lock keeps readers from seeing this.
    for (const auto& rule : changed) state.put_rule(rule);
    return changed;
}

std::vector<ListenerRule> ListenerRules::list(const Region& region,
                                              const std::optional<std::string>& listener_arn,
                                              const std::vector<std::string>& rule_arns) const {
    // The two sides are equal exactly when both arguments are given or neither is, so one
    // comparison refuses both cases.
    if (listener_arn.has_value() == !rule_arns.empty()) {
        throw invalid("Specify ListenerArn or RuleArns");
    }
    auto lock = state_.shared();
    const auto& state = state_.read(region);
    std::vector<ListenerRule> chosen;
    if (listener_arn) {
        const auto* listener = state.listener(*listener_arn);
        if (listener == nullptr) throw not_found("ListenerNotFound");
        // The index walks the listener's rules by priority, then ARN: already the reply order.
        for (const auto& arn : state.rules_of(*listener_arn)) chosen.push_back(*state.rule(arn));
        chosen.push_back(rules::default_rule(*listener));
        return chosen;
    }
    // Checks the whole request first, so the unguarded dereferences further down can rely on each
    // ARN being a stored or a default rule.
    for (const auto& arn : rule_arns) {
        if (state.rule(arn) == nullptr && default_of(state, arn) == nullptr) {
            throw not_found("RuleNotFound");
        }
    }
    // Stored rules in ARN order, then default rules in listener ARN order, each once; then a
    // stable sort by priority with the default rules last.
    std::set<std::string> stored;
    std::set<std::string> defaults;
    for (const auto& arn : rule_arns) {
        if (state.rule(arn) != nullptr) {
            stored.insert(arn);
        } else {
            defaults.insert(default_of(state, arn)->arn);
        }
    }
    for (const auto& arn : stored) chosen.push_back(*state.rule(arn));
    for (const auto& arn : defaults) chosen.push_back(rules::default_rule(*state.listener(arn)));
    // A rule without a priority sorts after those that have one, so 10, none, 5 becomes 5, 10,
    // none. Equal priorities, possible across listeners, and pairs of default rules compare as
    // equal and keep their ARN order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
        if (!a.priority || !b.priority) return a.priority.has_value() && !b.priority.has_value();
        return *a.priority < *b.priority;
    });
    return chosen;
}

std::optional<std::string> ListenerRules::choose_group(const Region& region,
                                                       const std::string& listener_arn,
                                                       std::string_view host,
                                                       std::string_view path) const {
    auto lock = state_.shared();
    const auto& state = state_.read(region);
    const auto* listener = state.listener(listener_arn);
    if (listener == nullptr) return std::nullopt;
    // choose() returns a reference into the state. The string is copied into the result before the
    // lock is released.
    return rules::choose(state, *listener, host, path);
}

}  // namespace quoravin::services::elbv2
