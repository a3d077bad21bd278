/*
 * Follows one line of container output from a fake engine through the capture into a queue whose
 * pieces land in a vector. The containers are inspected twice, before and after the queue is
 * connected, to show that a failed send is reported and that the line still arrives, once.
 */
#include "main/container_logs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "main/services.hpp"
#include "services/clock/clock.hpp"
#include "services/logs/capture_queue.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/quiet_containers.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin {
namespace {

using namespace std::chrono_literals;

// One container "c1" that has written one line.
class OneLine final : public test_support::QuietContainers {
  public:
    clients::containers::ContainerInfo run(const clients::containers::ContainerSpec&) override {
        return {clients::containers::ContainerState::running(), "c1", {}, std::nullopt};
    }
    // Returns the same line at every call, whatever instant is asked for, so the single stored
    // piece below also shows that nothing was stored twice.
    std::string timed_logs(const std::string&,
                           std::optional<clients::containers::Instant>) override {
        return "2024-01-02T03:04:05.000000000Z hello";
    }
};

TEST(ContainerLogs, CapturedOutputReachesTheQueueOnceConnected) {
    auto foundation = std::make_shared<Foundation>();
    // 1'704'164'645 seconds after the epoch is 2024-01-02T03:04:05Z, the very time the fake engine
    // stamps on its line.
    foundation->clock = std::make_shared<services::clock::ManualClock>(
        services::clock::WallTime{} + std::chrono::seconds(1'704'164'645));
    std::shared_ptr<const Foundation> shared_foundation = foundation;
    test_support::TempDirectory temp;
    const Catalogs catalogs("000000000000", temp.path(), service_rules());
    SharedObjects shared;
    Build build{shared_foundation, catalogs, shared};

    auto containers = captured_containers(build, std::make_shared<OneLine>());
    auto spec = clients::containers::ContainerSpec::make("task", "image");
    // These labels mark the container for capture and supply the group, stream and region checked
    // at the end.
    spec.labels.emplace_back("quoravin.logs.group", "/ecs/web");
    spec.labels.emplace_back("quoravin.logs.stream", "ecs/app/1");
    spec.labels.emplace_back("quoravin.logs.region", "us-east-1");
    containers->run(spec);
    {
        // Before the Logs factory connects it, a send fails and is resent later.
        test_support::CapturedLog log;
        containers->inspect("c1");
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"warning Cannot persist ECS logs container=c1 "
                                           "code=ServiceUnavailable"});
    }
    // The queue's callback may run on another thread, so it adds to the vector under this lock.
    std::mutex lock;
    std::vector<services::logs::CaptureQueue::Piece> stored;
    auto queue = std::make_shared<services::logs::CaptureQueue>(
        [&](const services::logs::CaptureQueue::Piece& piece) {
            std::lock_guard guard(lock);
            stored.push_back(piece);
        },
        services::logs::CaptureQueue::Limits{});
    connect_container_output(build, queue);
    containers->inspect("c1");
    // Waits for the piece to be stored, and the stop after it ends the queue's work, so the vector
    // can then be read without the lock.
    ASSERT_TRUE(queue->flush(10s));
    queue->stop(1s);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].region, "us-east-1");
    EXPECT_EQ(stored[0].group, "/ecs/web");
    EXPECT_EQ(stored[0].stream, "ecs/app/1");
    // The line's own timestamp in milliseconds, 1'704'164'645 * 1000; the timestamp text is cut
    // from the message.
    EXPECT_EQ(stored[0].timestamp_ms, 1'704'164'645'000);
    EXPECT_EQ(stored[0].message, "hello");
}

}  // namespace
}  // namespace quoravin
