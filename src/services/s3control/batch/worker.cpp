// The S3 Control worker: 1 s after start and after each run, one batch runner pass of at most
// 100 tasks, then one Storage Lens export pass whatever the batch pass gave, each failure
// logged; the loop holds the service weakly and ends once it is gone.
#include "services/s3control/batch/worker.hpp"

#include "services/background/background.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/round.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/jobs/component.hpp"
#include "services/s3control/lens/export.hpp"

namespace quoravin::services::s3control::batch {

namespace {

// The tasks one pass of the worker runs at most.
constexpr std::size_t kBatchTasksPerPass = 100;

}  // namespace

void start_worker(const std::shared_ptr<ControlComponents>& control,
                  std::shared_ptr<const loops::Pace> pace,
                  std::shared_ptr<background::Background> runner) {
    runner->submit([pace, weak = std::weak_ptr<ControlComponents>(control)] {
        loops::DelayLoop<ControlComponents> loop(
            pace, std::chrono::seconds(1), weak, [](ControlComponents& service) {
                const loops::RoundWarnings warnings{"S3 batch/report worker will retry", true,
                                                    std::nullopt};
                loops::run_round(warnings, [&] { service.jobs().process(kBatchTasksPerPass); });
                loops::run_round(warnings, [&] { lens::publish_lens(service, service.jobs()); });
            });
        loop.run();
    });
}

}  // namespace quoravin::services::s3control::batch
