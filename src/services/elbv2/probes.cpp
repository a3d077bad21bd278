// The Probes component of ELBv2, its health pass: due probes are taken under the lock, run with it
// released (an HTTP GET to an address, or an invocation of a Lambda group's function), and their
// outcomes applied to the entries they were taken from; and the health of a balancer for alias
// records.
#include "services/elbv2/probes.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>

#include "clients/alb_http/alb_http.hpp"
#include "models/elbv2/target_calls.hpp"
#include "models/hex.hpp"
#include "services/background/bounded.hpp"
#include "services/background/elastic_pool.hpp"
#include "services/elbv2/lambda.hpp"

namespace quoravin::services::elbv2 {

namespace targets {

namespace {

constexpr std::string_view failed_checks = "Target.FailedHealthChecks";
constexpr std::string_view code_mismatch = "Target.ResponseCodeMismatch";
constexpr std::string_view timed_out = "Target.Timeout";

bool hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A character an RFC 3986 path or query holds as itself: unreserved, sub-delims, ":", "@", "/"
// and "?".
bool literal(char c) {
    static constexpr std::string_view others = "-._~!$&'()*+,;=:@/?";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           others.find(c) != std::string_view::npos;
}

bool reachable(const TargetGroup& group, const Target& target) {
    return group.lambda() || target.id.starts_with("127.");
}

std::uint32_t saturating_increment(std::uint32_t count) {
    return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

}  // namespace

std::vector<Probe> due_probes(TargetGroup& group, models::date_time::Instant now) {
    std::vector<Probe> due;
    for (auto& entry : group.health) {
        auto& health = entry.second;
        if (!reachable(group, entry.first)) continue;
        if (health.last_probe) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::seconds>(now - *health.last_probe).count();
            if (elapsed < static_cast<std::int64_t>(group.health_check.interval_seconds)) continue;
        }
        health.last_probe = now;
        due.push_back({group.arn, group.health_check, health});
    }
    return due;
}

std::string probe_url(const Target& target, const HealthCheck& health_check) {
    std::string url =
        "http://" + target.id + ":" + std::to_string(health_check.port.value_or(target.port));
    const std::string_view path = health_check.path;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        // An escape already made stays as it is.
        const bool escape = c == '%' && i + 2 < path.size() && hex(path[i + 1]) && hex(path[i + 2]);
        if (literal(c) || escape) {
            url += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            url += '%';
            models::hex::append_byte(url, byte, models::hex::Case::upper);
        }
    }
    return url;
}

void transition(TargetHealth& entry, const HealthCheck& health_check, const Outcome& outcome) {
    if (outcome) {
        entry.successes = 0;
        entry.failures = saturating_increment(entry.failures);
        if (entry.failures >= health_check.unhealthy_threshold) {
            entry.state = "unhealthy";
            entry.reason = *outcome;
            entry.description = *outcome;
        }
    } else {
        entry.failures = 0;
        entry.successes = saturating_increment(entry.successes);
        if (entry.successes >= health_check.healthy_threshold) {
            entry.state = "healthy";
            entry.reason.clear();
            entry.description.clear();
        }
    }
}

}  // namespace targets

namespace {

// Whether the entry may take traffic: healthy, or any entry of a Lambda group without checks.
bool takes_traffic(const TargetGroup& group, const TargetHealth& entry) {
    return entry.state == "healthy" || (group.lambda() && !group.health_check_enabled);
}

}  // namespace

void Probes::probe(const Region& region) {
    const auto now = state_.clock->now();
    const auto due = state_.update(region, [&](State& state) {
        std::vector<targets::Probe> collected;
        for (auto& entry : state.groups) {
            if (!entry.second.health_check_enabled) continue;
            auto probes = targets::due_probes(entry.second, now);
            std::move(probes.begin(), probes.end(), std::back_inserter(collected));
        }
        return collected;
    });
    if (due.empty()) return;

    // A few runners take the probes in turn; the pass ends when every runner is done. Each probe
    // is bounded by its health check's time-out, so the pass is too.
    struct Pass {
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable done;
        std::size_t running = 0;
    } pass;
    const auto runners = std::min(due.size(), targets::parallel_probes);
    pass.running = runners;
    for (std::size_t i = 0; i < runners; ++i) {
        background::ElasticPool::shared().post([this, &region, &due, &pass] {
            for (auto index = pass.next.fetch_add(1); index < due.size();
                 index = pass.next.fetch_add(1)) {
                // A probe that fails to run leaves its entry as it was; the pass goes on.
                try {
                    probe_target(region, due[index]);
                } catch (...) {
                }
            }
            std::lock_guard lock(pass.mutex);
            if (--pass.running == 0) pass.done.notify_all();
        });
    }
    std::unique_lock lock(pass.mutex);
    pass.done.wait(lock, [&] { return pass.running == 0; });
}

void Probes::probe_target(const Region& region, const targets::Probe& probe) {
    const auto& check = probe.health_check;
    const auto& target = probe.entry.target;
    const auto limit = std::chrono::seconds(check.timeout_seconds);
    targets::Outcome outcome;
    try {
        if (target.port != 0) {
            const auto request = models::elbv2::probe_request(region, check.path);
            const auto sent =
                state_.forwarder
                    ? state_.forwarder->send(targets::probe_url(target, check), request, limit)
                    : clients::alb_http::SendResult(clients::alb_http::SendFailure{});
            const auto* reply = std::get_if<AwsResponse>(&sent);
            if (reply == nullptr) {
                outcome = std::string(targets::failed_checks);
            } else if (reply->status != 200) {
                outcome = std::string(targets::code_mismatch);
            }
        } else {
            auto request = models::elbv2::probe_request(region, check.path);
            request.headers["user-agent"] = "ELB-HealthChecker/2.0";
            // A probe comes in on no listener of its own: the event names the HTTP port.
            auto event =
                models::elbv2::lambda_event(probe.group_arn, request, state_.http_port, false);
            // The invocation holds copies of all it uses: past the time-out it is abandoned and
            // may end after this service.
            auto status = std::make_shared<std::atomic<std::uint16_t>>(0);
            const auto finished = background::run_bounded(
                [status, call = functions_.function_targets(), region, group = probe.group_arn,
                 target, event = std::move(event)] {
                    status->store(call.invoke(region, group, target, event).status);
                },
                limit);
            if (!finished.finished) {
                outcome = std::string(targets::timed_out);
            } else if (status->load() != 200) {
                outcome = std::string(targets::code_mismatch);
            }
        }
    } catch (const std::exception&) {
        outcome = std::string(targets::failed_checks);
    }
    state_.update(region, [&](State& state) {
        auto* group = state.group(probe.group_arn);
        if (group == nullptr) return;
        const auto entry = group->health.find(target);
        if (entry == group->health.end() || entry->second.probe_id != probe.entry.probe_id) return;
        targets::transition(entry->second, check, outcome);
    });
}

std::optional<bool> Probes::balancer_healthy(std::string_view dns_name) const {
    while (!dns_name.empty() && dns_name.back() == '.') dns_name.remove_suffix(1);
    const auto name = models::request::ascii_lower(dns_name);
    auto lock = state_.shared();
    const auto found = state_.dns_names.find(name);
    if (found == state_.dns_names.end()) return std::nullopt;
    const auto& state = state_.read(found->second.first);
    std::set<std::string> groups;
    for (const auto& listener_arn : state.listeners_of(found->second.second)) {
        const auto* listener = state.listener(listener_arn);
        if (listener == nullptr) continue;  // being created
        groups.insert(listener->target_group_arn);
        for (const auto& rule_arn : state.rules_of(listener_arn)) {
            groups.insert(state.rule(rule_arn)->target_group_arn);
        }
    }
    if (groups.empty()) return false;
    for (const auto& group_arn : groups) {
        const auto* group = state.group(group_arn);
        if (group == nullptr || group->health.empty()) return false;
        const auto any =
            std::any_of(group->health.begin(), group->health.end(),
                        [&](const auto& entry) { return takes_traffic(*group, entry.second); });
        if (!any) return false;
    }
    return true;
}

}  // namespace quoravin::services::elbv2
