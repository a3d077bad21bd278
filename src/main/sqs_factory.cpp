#include "main/sqs_factory.hpp"

#include "main/catalogs.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "main/schedulers.hpp"
#include "routes/sqs/descriptor.hpp"
#include "routes/sqs/local_queues.hpp"
#include "routes/sqs/sqs.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin {

BuiltService sqs(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    // Queue URLs are handed out on this endpoint.
    auto queue_endpoint =
        sqs_endpoint_url(read_environment("QUORAVIN_ENDPOINT_URL"), foundation.config);
    auto [store, log] = catalogs.logged("sqs");
    auto service = std::make_shared<services::sqs::Sqs>(
        foundation.account.as_str(), foundation.clock, foundation.ids, std::move(queue_endpoint));
    // Its messages load once the server answers; SQS calls wait for them meanwhile.
    start_logged(foundation, *service, &services::sqs::Sqs::with_store_loading, std::move(store),
                 std::move(log));
    // Expiry and move tasks go on while no request comes; the loop ends with the service.
    start_delay_loop<services::sqs::Sqs>(
        foundation, service, services::sqs::Sqs::background_period,
        [](services::sqs::Sqs& alive) { alive.background_round(); });
    build.shared.keep(service);
    // The other services reach its queues in process through the request layer's decoding.
    build.shared.keep(std::make_shared<routes::sqs::LocalQueues>(service));
    auto endpoint = std::make_shared<routes::sqs::SqsEndpoint>(service);
    return {std::string(routes::sqs::name), endpoint,
            // Waiting receives hold their connections: they may take half of them.
            [endpoint](const models::service::Serving& serving) {
                endpoint->limit_waiting(serving.max_connections / 2);
            },
            // Long polls answer at once instead of holding the drain for up to 20 s.
            [endpoint](models::service::Stopping stage, const auto&) {
                if (stage == models::service::Stopping::requested) endpoint->stop();
            }};
}

}  // namespace quoravin
