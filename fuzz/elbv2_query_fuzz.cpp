// Feeds arbitrary bytes to the ELBv2 request decoders and to rule matching. The input is
// "host\npath\nform": the form's parameters go through every decoder, each of which must pass
// or refuse with a 400 AwsError and, when it passes, return what its contract promises; the
// conditions it decodes, as a rule, must match the host and path exactly when a naive reference
// matcher says so, and every pattern must match as the reference does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/query.hpp"
#include "routes/elbv2/input.hpp"
#include "routes/elbv2/rules.hpp"
#include "services/elbv2/rules.hpp"

using namespace quoravin;

namespace {

using Params = models::query::QueryParams;

template <class Step>
void refusal_allowed(Step&& step) {
    try {
        step();
    } catch (const AwsError& error) {
        if (error.status != 400) std::abort();
    }
}

void check(bool holds) {
    if (!holds) std::abort();
}

// Whether `pattern` matches all of `text`, tried position by position: "*" any run, "?" one
// character, anything else itself.
bool reference_match(std::string_view pattern, std::string_view text) {
    // reachable[j]: the pattern read so far can match the first j characters of the text.
    std::vector<bool> reachable(text.size() + 1, false);
    reachable[0] = true;
    for (const char p : pattern) {
        std::vector<bool> next(text.size() + 1, false);
        for (std::size_t j = 0; j <= text.size(); ++j) {
            if (!reachable[j]) continue;
            if (p == '*') {
                for (std::size_t k = j; k <= text.size(); ++k) next[k] = true;
                break;
            }
            if (j < text.size() && (p == '?' || p == text[j])) next[j + 1] = true;
        }
        reachable = std::move(next);
    }
    return reachable[text.size()];
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool reference_rule(const std::vector<models::elbv2::RuleCondition>& conditions,
                    std::string_view host, std::string_view path) {
    for (const auto& condition : conditions) {
        bool satisfied = false;
        for (const auto& value : condition.values) {
            satisfied = satisfied || (condition.field == "host-header"
                                          ? reference_match(lower(value), lower(host))
                                          : reference_match(value, path));
        }
        if (!satisfied) return false;
    }
    return true;
}

std::string_view take_line(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

void decode_all(const Params& params) {
    namespace input = routes::elbv2::input;
    namespace rules = routes::elbv2::rules;
    for (const bool enabled : {true, false}) {
        refusal_allowed([&] {
            const auto health = input::health_with_enabled(params, enabled);
            check(!health.path.empty() && health.path.front() == '/');
            check(health.timeout_seconds < health.interval_seconds);
            check(!health.port || *health.port != 0);
        });
    }
    refusal_allowed([&] { input::action(params); });
    refusal_allowed([&] {
        for (const auto& target : input::targets(params, 80)) check(target.port != 0);
    });
    refusal_allowed([&] {
        for (const auto& target : input::lambda_targets(params)) check(target.port == 0);
    });
    refusal_allowed([&] {
        for (const auto& pair : quoravin::routes::elbv2::rules::rule_priorities(params)) {
            check(pair.second >= 1 && pair.second <= 50000);
        }
    });
    refusal_allowed([&] { input::attributes(params); });
    refusal_allowed([&] { input::tags(params); });
    refusal_allowed([&] { rules::forward(params); });
    refusal_allowed([&] {
        const auto priority = rules::priority(params);
        check(priority >= 1 && priority <= 50000);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto host = take_line(text);
    const auto path = take_line(text);
    const Params params(models::query::decode_form(text));
    decode_all(params);

    std::vector<models::elbv2::RuleCondition> conditions;
    try {
        conditions = routes::elbv2::rules::conditions(params);
    } catch (const AwsError& error) {
        if (error.status != 400) std::abort();
        return 0;
    }
    for (const auto& condition : conditions) {
        check(condition.field == "host-header" || condition.field == "path-pattern");
        for (const auto& value : condition.values) {
            check(services::elbv2::rules::matches_pattern(value, path) ==
                  reference_match(value, path));
            check(services::elbv2::rules::matches_pattern(value, host) ==
                  reference_match(value, host));
        }
    }
    models::elbv2::ListenerRule rule;
    rule.conditions = conditions;
    check(services::elbv2::rules::matches(rule, host, path) ==
          reference_rule(conditions, host, path));
    refusal_allowed([&] { services::elbv2::rules::validate(5, conditions); });
    return 0;
}
