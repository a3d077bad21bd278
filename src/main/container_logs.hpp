// The output of ECS task containers on its way into CloudWatch Logs. The ECS factory wraps its
// container engine with `captured_containers`; the Logs factory, built after it, connects the
// capture to its capture queue with `connect_container_output`, as it does Lambda's function
// output. Until connected (and when CloudWatch Logs is not built at all) a capture's sends fail
// with "ServiceUnavailable", which the capture reports as a warning. Start thread only.
#pragma once

#include <memory>

#include "clients/containers.hpp"
#include "clients/log_capture/log_capture.hpp"
#include "main/factory.hpp"

namespace quoravin {

namespace services::logs {
class CaptureQueue;
}

// `inner` with the output of its labelled containers captured; keeps the sink in the Build.
std::shared_ptr<clients::log_capture::LogCaptureContainers> captured_containers(
    Build& build, std::shared_ptr<clients::containers::Containers> inner);

// Sends the captured container output to `queue`; nothing when no factory captured any.
void connect_container_output(Build& build, std::shared_ptr<services::logs::CaptureQueue> queue);

}  // namespace quoravin
