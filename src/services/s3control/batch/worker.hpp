// The S3 Control worker: the background loop of batch runner passes and Storage Lens exports
// over the components of one S3 Control, which it holds weakly.
#pragma once

#include <memory>

#include "services/s3control/forward.hpp"

namespace quoravin::services::s3control::batch {

// Submits the worker to `runner`: 1 s after start and after each run, `jobs().process(100)`
// and then one Storage Lens export pass (lens/export.hpp), each failure logged; ends once
// `control` is gone.
void start_worker(const std::shared_ptr<ControlComponents>& control,
                  std::shared_ptr<const loops::Pace> pace,
                  std::shared_ptr<background::Background> runner);

}  // namespace quoravin::services::s3control::batch
