#include "main/sns_factory.hpp"

#include "clients/client_error.hpp"
#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/sns/sns.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin {

std::shared_ptr<services::sns::Sns> sns(
    const Foundation& foundation, const Catalogs& catalogs, std::shared_ptr<services::sqs::Sqs> sqs,
    std::shared_ptr<const services::invocation::FunctionInvocation> functions) {
    std::shared_ptr<clients::catalog::SnapshotStore> store;
    std::shared_ptr<clients::catalog::ChangeLog> log;
    try {
        store = catalogs.store("sns");
        log = catalogs.change_log("sns");
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    std::shared_ptr<services::sns::Sns> service;
    try {
        service = std::make_shared<services::sns::Sns>(foundation.account.as_str(),
                                                       foundation.clock, foundation.ids);
    } catch (const clients::ClientError& error) {
        throw Failure(error.what());
    }
    service->with_sqs(std::move(sqs));
    if (functions) service->with_functions(std::move(functions));
    service->with_runner(foundation.background, foundation.pace);
    try {
        service->with_store(std::move(store), std::move(log));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    // Queued deliveries leave the outbox while no request comes; the loop ends with the service.
    foundation.background->submit(
        [pace = foundation.pace, weak = std::weak_ptr<services::sns::Sns>(service)] {
            services::loops::DelayLoop<services::sns::Sns>(
                pace, services::sns::Sns::delivery_period, weak,
                [](services::sns::Sns& alive) { alive.delivery_round(); })
                .run();
        });
    return service;
}

}  // namespace quoravin
