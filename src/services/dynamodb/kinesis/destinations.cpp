// EnableKinesisStreamingDestination, DisableKinesisStreamingDestination,
// UpdateKinesisStreamingDestination and DescribeKinesisStreamingDestination.
#include "models/dynamodb/messages.hpp"
#include "models/kinesis/arns.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/kinesis_delivery/delivery.hpp"
#include "services/dynamodb/streams/component.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/invocation/destination_writer.hpp"

namespace quoravin::services::dynamodb {

namespace {

AwsError in_progress() {
    return AwsError::client("ResourceInUseException",
                            "Destination is active or a transition is in progress");
}

AwsError destination_refusal(std::string message) {
    return AwsError::client("ValidationException", std::move(message));
}

}  // namespace

// Works in two stages. Under the table lock it checks the request and moves the destination to a
// passing status; a background task later settles it. The caller therefore gets ENABLING,
// DISABLING or UPDATING back, not the final status.
KinesisDestination Streaming::change_kinesis(const Region& region, const TableRef& table,
                                             const std::string& stream_arn,
                                             std::string_view operation,
                                             std::optional<Precision> precision) {
    const bool enable = operation == "EnableKinesisStreamingDestination";
    const bool disable = operation == "DisableKinesisStreamingDestination";
    const bool update = operation == "UpdateKinesisStreamingDestination";
    // Compares against the ARN prefix built with an empty stream name, so a foreign region or
    // account is refused before the stream or the table is looked up.
    if (!stream_arn.starts_with(models::kinesis::stream_arn(region.name(), state_.account(), ""))) {
        throw destination_refusal("Destination must belong to the table account and region");
    }
    if (!state_.destinations().writer || !state_.destinations().pace) {
        throw AwsError::internal("Kinesis streaming destinations need the Kinesis service");
    }
    std::uint64_t identity = 0;
    // Only enabling needs the stream to exist, and a missing one is refused before the table is
    // resolved. Disabling skips the lookup, so a destination whose stream has been removed can
    // still be disabled.
    if (enable) identity = state_.destinations().writer->lookup(stream_arn);
    auto found = tables::resolve(state_, region, table);

    KinesisDestination described;
    std::optional<kinesis::delivery::DestinationHandle> settled;
    std::pair<DestinationStatus, DestinationStatus> step;
    {
        auto locked = found->lock();
        if (locked->description.status != TableStatus::ACTIVE) {
            throw tables::in_use(locked->description);
        }
        auto& handle = locked->destinations;
        if (disable || update) {
            // A table holds one destination, so naming another stream counts as absent even while
            // one is active.
            if (!handle || handle->description().stream_arn != stream_arn) {
                throw destination_refusal("Destination does not exist");
            }
            const auto status = handle->description().status;
            // A failed destination can be disabled but not updated: the update branch below
            // accepts ACTIVE alone.
            if (disable && (status == DestinationStatus::ACTIVE ||
                            status == DestinationStatus::ENABLE_FAILED)) {
                described = handle->transition(DestinationStatus::DISABLING, std::nullopt);
                step = {DestinationStatus::DISABLING, DestinationStatus::DISABLED};
            } else if (update && status == DestinationStatus::ACTIVE) {
                // An empty precision leaves the current one in place.
                described = handle->transition(DestinationStatus::UPDATING, precision);
                step = {DestinationStatus::UPDATING, DestinationStatus::ACTIVE};
            } else {
                throw in_progress();
            }
        } else if (enable) {
            if (handle) {
                const auto status = handle->description().status;
                // A disabled or failed handle may be replaced, also by one for a different stream.
                // In the other statuses the old destination is still in use or in transition.
                if (status != DestinationStatus::DISABLED &&
                    status != DestinationStatus::ENABLE_FAILED) {
                    throw in_progress();
                }
            }
            const KinesisDestination fresh{stream_arn, std::nullopt,
                                           precision.value_or(Precision::MILLISECOND),
                                           DestinationStatus::ENABLING};
            // Replacing the handle starts a new state with its own queue, sequence and event id. A
            // task that still holds the old handle keeps working on the old state and cannot touch
            // this one.
            handle.emplace(
                fresh, identity, locked->description,
                kinesis::delivery::Collaborators{state_.destinations().writer, state_.clock(),
                                                 state_.background(), state_.destinations().pace,
                                                 state_.destinations().linger, state_.footprint()},
                state_.ids()->uuid());
            described = handle->description();
            step = {DestinationStatus::ENABLING, DestinationStatus::ACTIVE};
        } else {
            throw destination_refusal("Invalid destination operation");
        }
        // The copy shares its state with the table's handle, so the task can settle it without
        // taking the table lock.
        settled = *handle;
    }
    // Submitted once the table lock is released. The step carries the status it expects, so a
    // destination that was retired or failed in the meantime is left as it is.
    state_.background()->submit_correlated(
        [handle = std::move(*settled), step]() mutable { handle.settle(step.first, step.second); });
    return described;
}

// Returns no more than one destination, and none if the table never had one. A disabled
// destination is still listed.
std::vector<KinesisDestination> Streaming::kinesis_destinations(const Region& region,
                                                                const TableRef& table) const {
    auto found = tables::resolve(state_, region, table);
    auto reading = found->read();
    if (!reading->destinations) return {};
    return {reading->destinations->description()};
}

}  // namespace quoravin::services::dynamodb
