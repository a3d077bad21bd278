/*
 * Answers a request for the recorded events of one instance as a compact JSON document. The region
 * is settled first, because the audit and the permission check both take it; inside the audited
 * call the caller is checked, then the instance ID, then the instance's existence, and only then
 * is the history read and written out. Each check refuses by throwing, so a later step runs only
 * if the earlier ones passed.
 */
#include "routes/ec2/events.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "services/ec2/errors.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/observability/capture.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::routes::ec2::events {

namespace {

using models::ec2::events::InstanceHistory;

// "%Y-%m-%dT%H:%M:%S.mmmZ": always three digits of milliseconds.
std::string event_time(models::date_time::Instant time) {
    // Rounds down instead of towards zero, so the remainder stays within 0 to 999 even before the
    // epoch: one millisecond before it gives second -1 and 999 ms, not a negative fraction.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(time);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
    auto text = models::date_time::rfc3339_second(seconds.time_since_epoch().count());
    text.pop_back();  // the "Z"
    // The zero padding keeps 7 ms as ".007"; without it the text would read as 700 ms.
    return fmt::format("{}.{:03}Z", text, (millis - seconds).count());
}

}  // namespace

// The ordered JSON type keeps keys as inserted, so the order of the entries here is the order in
// the reply.
std::string history_document(const std::string& instance_id, const InstanceHistory& history) {
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (const auto& event : history.events) {
        events.push_back({{"detail", event.detail},
                          {"status", std::string(status_name(event.status))},
                          {"step", std::string(step_name(event.step))},
                          {"time", event_time(event.time)}});
    }
    nlohmann::ordered_json document = {
        {"dropped", history.dropped}, {"events", std::move(events)}, {"instanceId", instance_id}};
    // An indent of -1 writes one line without spaces. The replace handler turns invalid UTF-8, for
    // instance in an event's detail, into the replacement character, where the default handler
    // would throw and lose the whole reply.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

InstanceEventsRoute::InstanceEventsRoute(
    RegionCatalog regions, std::shared_ptr<const services::ec2::ledger::Ledger> ledger,
    quoravin::Access access)
    : regions_(std::move(regions)), ledger_(std::move(ledger)), access_(std::move(access)) {}

// Replaces a plain shared pointer without a lock, so it belongs before the route is shared between
// threads.
InstanceEventsRoute& InstanceEventsRoute::with_observability(
    std::shared_ptr<const services::observability::Observability> observability) {
    observability_ = std::move(observability);
    return *this;
}

AwsResponse InstanceEventsRoute::answer(const std::string& id, const QueryMap& query,
                                        const quoravin::RawCall& call) const {
    Region region;
    try {
        region = quoravin::scoped_region(regions_, query, call.headers);
    } catch (const AwsError& error) {
        return quoravin::error_response(error);
    }
    return quoravin::audited(
        observability_, region, "DescribeInstanceEvents", id, 200,
        [&](services::observability::Capture* capture) {
            // Comes before the ID is validated or looked up, so that a refused caller does not
            // learn whether the instance exists.
            quoravin::check_caller(access_, call, region, "ec2:DescribeInstances", id, capture);
            const auto checked = services::ec2::errors::checked_instance_id(id);
            // The view is opened only to test for existence; the returned 0 is ignored.
            ledger_->read(region, [&](const services::ec2::ledger::Ec2State& state) {
                if (!state.instances.contains(checked)) {
                    throw services::ec2::errors::instance_not_found(checked);
                }
                return 0;
            });
            // Read after the view above has ended, as a call of its own to the ledger.
            auto document = history_document(checked, ledger_->history(region, checked));
            return AwsResponse(200, "application/json", std::move(document));
        });
}

}  // namespace quoravin::routes::ec2::events
