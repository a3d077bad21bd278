#include "main/sqs_factory.hpp"

#include "main/catalogs.hpp"
#include "main/failure.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "services/sqs/service.hpp"

namespace quoravin {

std::shared_ptr<services::sqs::SqsService> sqs(const Foundation& foundation,
                                               const Catalogs& catalogs,
                                               std::string queue_endpoint) {
    std::shared_ptr<clients::catalog::SnapshotStore> store;
    std::shared_ptr<clients::catalog::ChangeLog> log;
    try {
        store = catalogs.store("sqs");
        log = catalogs.change_log("sqs");
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    auto service = std::make_shared<services::sqs::SqsService>(
        foundation.account.as_str(), foundation.clock, foundation.ids, std::move(queue_endpoint));
    try {
        service->with_store(std::move(store), std::move(log));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    return service;
}

}  // namespace quoravin
