/*
 * Keeps the stream logs in one map ordered by ARN, guarded by the registry's mutex and shared by
 * pointer with the handles given to tables. Opening a stream adds its log; finding and listing
 * first prune the map, then read it. The registry's lock is released before a found log's own lock
 * is taken, so a wait for one log does not hold up lookups of others.
 */
#include "services/dynamodb/streams/streams.hpp"

#include <stdexcept>

#include "models/dynamodb/stream_messages.hpp"

namespace quoravin::services::dynamodb::streams {

namespace messages = models::dynamodb::messages::streams;

Streams::Streams(clock::ClockHandle clock, iterators::IteratorKey key,
                 std::shared_ptr<footprint::Footprint> footprint)
    : clock_(std::move(clock)),
      sequence_(std::make_shared<log::Sequence>(1)),
      registry_(std::make_shared<Registry>()),
      key_(key),
      footprint_(std::move(footprint)) {
    // Tests the member, because the parameter has been moved from by now. A null footprint is
    // accepted.
    if (!clock_) throw std::invalid_argument("Streams needs a clock");
}

StreamHandle Streams::open(const TableDescription& table, const LatestStream& stream) {
    log::StreamOrigin origin{stream.arn,
                             stream.label,
                             table.region,
                             table.name,
                             std::make_shared<const KeySchema>(table.key_schema),
                             clock_->now(),
                             stream.view_type};
    auto entry =
        std::make_shared<log::LogEntry>(
        log::StreamLog(std::move(origin), log::draw(*sequence_), footprint_));
    {
        std::lock_guard lock(registry_->mutex);
        registry_->logs.insert_or_assign(stream.arn, entry);
    }
    return StreamHandle(std::move(entry), registry_, clock_, sequence_);
}

log::SharedLog Streams::find(const Region& region, std::string_view arn) const {
    const auto now = clock_->now();
    log::SharedLog found;
    {
        std::lock_guard lock(registry_->mutex);
        registry_->prune(now);
        const auto entry = registry_->logs.find(arn);
        if (entry != registry_->logs.end()) found = entry->second;
    }
    // The region is part of the fixed origin, read without the log's lock.
    if (!found || found->origin().region != region) throw messages::stream_not_found(arn);
    // The clock is read again once the log is locked, so time spent waiting counts too.
    log::lock(found)->advance(clock_->now(), *sequence_);
    log::release_expired();
    return found;
}

std::pair<std::vector<StreamSummary>, bool> Streams::summaries(
    const Region& region, std::string_view prefix, const std::optional<std::string>& after,
    std::size_t limit) const {
    std::pair<std::vector<StreamSummary>, bool> out{{}, false};
    const auto now = clock_->now();
    std::lock_guard lock(registry_->mutex);
    registry_->prune(now);
    auto& logs = registry_->logs;
    auto next = logs.lower_bound(prefix);
    // A start below the prefix is ignored: with prefix "b" and `after` "a" the walk still begins
    // at the first "b". `after` itself need not be in the map any more.
    if (after && *after >= prefix) next = logs.upper_bound(*after);
    for (; next != logs.end() && next->first.starts_with(prefix); ++next) {
        const auto& origin = next->second->origin();
        if (origin.region != region) continue;
        // Tested before adding: two matches at limit 2 leave the flag false, a third sets it.
        if (out.first.size() == limit) {
            out.second = true;
            break;
        }
        out.first.push_back(StreamSummary{origin.arn, origin.table, origin.label});
    }
    return out;
}

}  // namespace quoravin::services::dynamodb::streams
