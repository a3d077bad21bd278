// EcsWorld: an ECS service under test over doubles — the test's container engine (`Host`) and
// id source (`Ids`), a manual clock at 2024-01-02T03:04:05Z, background work that runs only when
// the test says (what is left is discarded before the service goes) and a scratch directory for
// its relay. Owned by one test; not safe to share between threads.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/ecs/service/ecs.hpp"
#include "services/ids/id_source.hpp"
#include "services/images/image_resolution.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::test_support {

template <class Host, class Ids = services::ids::SequentialIds>
struct EcsWorld {
    EcsWorld(std::string account, services::images::ImageResolutionHandle images)
        : ecs(std::make_shared<services::ecs::service::Ecs>(std::move(account), ids, clock, host,
                                                            std::move(images), background)) {}
    ~EcsWorld() { background->discard_pending(); }
    EcsWorld(const EcsWorld&) = delete;
    EcsWorld& operator=(const EcsWorld&) = delete;

    // From now on each task status the state announces goes to `events`.
    void record_events() {
        ecs->state().observe([this](const models::region::Region&, std::vector<std::string> arns,
                                    nlohmann::json detail) {
            events.emplace_back(arns.at(0), detail.at("status").get<std::string>());
        });
    }
    // The statuses `events` holds for the task `arn`, in order.
    std::vector<std::string> statuses_of(const std::string& arn) const {
        std::vector<std::string> out;
        for (const auto& event : events) {
            if (event.first == arn) out.push_back(event.second);
        }
        return out;
    }

    TempDirectory dir;
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::seconds{1704164645}});
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<ManualBackground> background = std::make_shared<ManualBackground>();
    std::shared_ptr<Ids> ids = std::make_shared<Ids>();
    std::shared_ptr<services::ecs::service::Ecs> ecs;
    std::vector<std::pair<std::string, std::string>> events;  // (ARN, status)
};

}  // namespace quoravin::test_support
