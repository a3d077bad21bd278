#include "main/sns_factory.hpp"

#include "main/catalogs.hpp"
#include "main/failure.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "services/sns/service.hpp"

namespace quoravin {

std::shared_ptr<services::sns::SnsService> sns(const Foundation& foundation,
                                               const Catalogs& catalogs,
                                               std::shared_ptr<services::sqs::SqsService> sqs) {
    std::shared_ptr<clients::catalog::SnapshotStore> store;
    std::shared_ptr<clients::catalog::ChangeLog> log;
    try {
        store = catalogs.store("sns");
        log = catalogs.change_log("sns");
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    auto service = std::make_shared<services::sns::SnsService>(foundation.account.as_str(),
                                                               foundation.clock, foundation.ids);
    // Lambda subscriptions wait for the Lambda service: no function interface is attached yet.
    service->with_sqs(std::move(sqs));
    try {
        service->with_store(std::move(store), std::move(log));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    return service;
}

}  // namespace quoravin
