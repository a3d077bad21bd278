#include "main/schedulers.hpp"

#include <utility>

#include "services/iam/authentication/activity.hpp"
#include "services/loops/periodic_timer.hpp"

namespace quoravin {

namespace {

using namespace std::chrono_literals;
using services::loops::RoundWarnings;
using services::loops::run_round;

void start_periodic(const Foundation& foundation, std::chrono::nanoseconds period,
                    std::function<void()> tick) {
    foundation.background->submit([pace = foundation.pace, period, tick = std::move(tick)] {
        services::loops::run_periodic(pace, period, tick);
    });
}

void start_regional(const Foundation& foundation, std::chrono::nanoseconds period,
                    RoundWarnings warnings, std::vector<Region> regions, RegionRound round) {
    start_periodic(
        foundation, period,
        [warnings = std::move(warnings), regions = std::move(regions), round = std::move(round)] {
            for (const auto& region : regions) {
                run_round(warnings, [&] { round(region); });
            }
        });
}

void start_single(const Foundation& foundation, std::chrono::nanoseconds period,
                  RoundWarnings warnings, std::function<void()> round) {
    start_periodic(foundation, period, [warnings = std::move(warnings), round = std::move(round)] {
        run_round(warnings, round);
    });
}

}  // namespace

// The ECS and ELBv2 passes report their own problems as they go; a failure that still escapes
// one is logged here rather than lost.
void schedule(const Foundation& foundation, std::vector<Region> regions, RegionRound reconcile) {
    start_regional(foundation, 10s, {"ECS reconciliation failed", true, std::nullopt},
                   std::move(regions), std::move(reconcile));
}

void schedule_health(const Foundation& foundation, std::function<void()> probe) {
    start_single(foundation, 1s, {"ELBv2 target health pass failed", true, std::nullopt},
                 std::move(probe));
}

void schedule_certificates(const Foundation& foundation, std::function<void()> reconcile) {
    start_single(foundation, 60s,
                 {"Certificate reconciliation failed", false, "Certificate reconciliation failed"},
                 std::move(reconcile));
}

void schedule_mail_events(const Foundation& foundation, std::vector<Region> regions,
                          RegionRound retry_events) {
    start_regional(foundation, 5s, {"Mail event publication failed", true, std::nullopt},
                   std::move(regions), std::move(retry_events));
}

void schedule_iam_notifications(const Foundation& foundation, std::function<void()> flush) {
    start_single(foundation, 5s,
                 {"IAM delegation notification publication failed", false,
                  "IAM delegation notification publication failed"},
                 std::move(flush));
}

void schedule_iam_activity(const Foundation& foundation, std::function<void()> flush) {
    start_single(foundation, 5s, services::iam::authentication::activity::flush_warnings,
                 std::move(flush));
}

}  // namespace quoravin
