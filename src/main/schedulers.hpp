// The periodic loops that keep the services moving, started once by the assembly after their
// services exist. Each loop runs on a thread of the foundation's background runner, keeps the
// foundation's pace (so that stopping ends it at once) and holds what its rounds need; none can
// be stopped or awaited from outside, and a failed round is logged and never ends its loop.
// What one round does comes with each service; the frames here fix the period, the order of
// regions and what a failure reports.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/foundation.hpp"
#include "models/region.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/round.hpp"

namespace quoravin {

using RegionRound = std::function<void(const Region&)>;

// ECS reconciliation every 10 s: the round of every region, in list order.
void schedule(const Foundation& foundation, std::vector<Region> regions, RegionRound reconcile);
// ELBv2 target health every second.
void schedule_health(const Foundation& foundation, std::function<void()> probe);
// ACM certificate reconciliation every 60 s.
void schedule_certificates(const Foundation& foundation, std::function<void()> reconcile);
// SES event publication every 5 s, region by region; a failing region does not hold up the
// others of the same tick.
void schedule_mail_events(const Foundation& foundation, std::vector<Region> regions,
                          RegionRound retry_events);
// IAM delegation notifications every 5 s.
void schedule_iam_notifications(const Foundation& foundation, std::function<void()> flush);
// The IAM activity notes written every 5 s; a failure is logged as the recording's own.
void schedule_iam_activity(const Foundation& foundation, std::function<void()> flush);

// The two monitoring loops, which live as long as CloudWatch does: both sleep first, and end at
// the first wake-up that finds CloudWatch released.
inline const services::loops::RoundWarnings route53_warnings{
    "Route 53 observation/export will retry", true, std::nullopt};
inline const services::loops::RoundWarnings monitoring_warnings{
    "Monitoring evaluation/delivery will retry", true, "Monitoring worker interrupted"};

// A loop of one service on a thread of the background runner, at the foundation's pace: `round`
// `delay` after the end of the last one, while the service lives (services::loops::DelayLoop).
template <class Service>
void start_delay_loop(const Foundation& foundation, std::weak_ptr<Service> service,
                      std::chrono::nanoseconds delay,
                      typename services::loops::DelayLoop<Service>::Round round) {
    services::loops::start_delay_loop(*foundation.background, foundation.pace, delay,
                                      std::move(service), std::move(round));
}

// Route 53 health probes and metric export, 1 s after the end of each round.
template <class CloudWatch>
void start_route53_loop(const Foundation& foundation, std::weak_ptr<CloudWatch> cloudwatch,
                        std::function<void(CloudWatch&)> tick) {
    start_delay_loop<CloudWatch>(foundation, std::move(cloudwatch), std::chrono::seconds(1),
                                 [tick = std::move(tick)](CloudWatch& alive) {
                                     services::loops::run_round(route53_warnings,
                                                                [&] { tick(alive); });
                                 });
}

// The monitoring step 5 s after the end of each run: its stages (the Logs metric drain, the
// alarm evaluation, the alarm actions) in order, each guarded on its own, so that a stage that
// keeps failing never holds up the ones after it.
template <class CloudWatch>
void start_monitoring_worker(const Foundation& foundation, std::weak_ptr<CloudWatch> cloudwatch,
                             std::vector<std::function<void(CloudWatch&)>> stages) {
    start_delay_loop<CloudWatch>(foundation, std::move(cloudwatch), std::chrono::seconds(5),
                                 [stages = std::move(stages)](CloudWatch& alive) {
                                     for (const auto& stage : stages) {
                                         services::loops::run_round(monitoring_warnings,
                                                                    [&] { stage(alive); });
                                     }
                                 });
}

}  // namespace quoravin
