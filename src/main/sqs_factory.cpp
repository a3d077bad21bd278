#include "main/sqs_factory.hpp"

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin {

std::shared_ptr<services::sqs::Sqs> sqs(const Foundation& foundation, const Catalogs& catalogs,
                                        std::string queue_endpoint) {
    std::shared_ptr<clients::catalog::SnapshotStore> store;
    std::shared_ptr<clients::catalog::ChangeLog> log;
    try {
        store = catalogs.store("sqs");
        log = catalogs.change_log("sqs");
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    auto service = std::make_shared<services::sqs::Sqs>(
        foundation.account.as_str(), foundation.clock, foundation.ids, std::move(queue_endpoint));
    // Its messages load once the server answers; SQS calls wait for them meanwhile.
    service->with_store_loading(
        std::move(store), std::move(log),
        [loads = foundation.loads](std::exception_ptr failure) { loads->finished(failure); },
        foundation.loads->pause());
    // Expiry and move tasks go on while no request comes; the loop ends with the service.
    foundation.background->submit(
        [pace = foundation.pace, weak = std::weak_ptr<services::sqs::Sqs>(service)] {
            services::loops::DelayLoop<services::sqs::Sqs>(
                pace, services::sqs::Sqs::background_period, weak,
                [](services::sqs::Sqs& alive) { alive.background_round(); })
                .run();
        });
    return service;
}

}  // namespace quoravin
