// The collaborators of an RDS service under test, all doubles: sequential ids, a manual clock
// and pace, background work that waits until the test runs it, the container engine, probe and
// ports of rds_doubles.hpp, and a recorder of the service's notices. `make` builds the service
// over them with its notices recorded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/loops/pace.hpp"
#include "services/rds/service.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/rds_doubles.hpp"

namespace quoravin::test_support {

struct RdsWorld {
    std::unique_ptr<services::rds::service::Rds> make(
        models::config::RdsConfig settings, std::string owner = "",
        services::background::BackgroundHandle runner = nullptr) const {
        auto built = std::make_unique<services::rds::service::Rds>(
            "000000000000", ids, clock, std::move(settings),
            services::rds::service::RdsRuntime{
                services::rds::runtime::RuntimeParts{containers, probe, ports, pace, "",
                                                     std::move(owner)},
                runner ? runner : background});
        auto store = built->state();
        store.observe(recorder.sink());
        return built;
    }

    std::shared_ptr<services::ids::SequentialIds> ids =
        std::make_shared<services::ids::SequentialIds>();
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::seconds(1'700'000'000)});
    std::shared_ptr<services::loops::ManualPace> pace =
        std::make_shared<services::loops::ManualPace>(clock);
    std::shared_ptr<ManualBackground> background = std::make_shared<ManualBackground>();
    std::shared_ptr<RdsContainers> containers = std::make_shared<RdsContainers>();
    std::shared_ptr<RdsProbe> probe = std::make_shared<RdsProbe>();
    std::shared_ptr<RdsPorts> ports = std::make_shared<RdsPorts>();
    mutable NoticeRecorder recorder;
};

}  // namespace quoravin::test_support
