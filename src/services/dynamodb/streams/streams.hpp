// Streams: the stream registry of the DynamoDB service, one for all regions. It opens a log for
// every stream a table gets, finds logs for the Streams API and the stream source (pruning the
// streams disabled 24 hours ago and bringing the found log up to date), holds the one sequence
// counter and the key that seals shard iterators. Nothing is kept on disk: every stream ends
// with the process. Built once with the service object; safe to share between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/dynamodb/streams.hpp"
#include "models/dynamodb/table.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/stream_log/handle.hpp"
#include "services/dynamodb/stream_log/log.hpp"
#include "services/dynamodb/stream_log/registry.hpp"
#include "services/dynamodb/streams/iterators.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::streams {

using models::dynamodb::streams::StreamSummary;

class Streams {
  public:
    // An empty registry whose counter holds 1; `key` seals the shard iterators. The logs hold
    // their records' bytes of `footprint`, when given.
    explicit Streams(clock::ClockHandle clock,
                     iterators::IteratorKey key = iterators::IteratorKey::drawn(),
                     std::shared_ptr<footprint::Footprint> footprint = nullptr);
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;

    // Registers the log of a new stream of `table` (ENABLING, one open shard), replacing a log
    // of the same ARN, and gives the table its handle.
    StreamHandle open(const TableDescription& table, const LatestStream& stream);
    // The log of `arn` in `region`, brought up to date, after pruning; a stream unknown, pruned
    // or of another region is "Requested resource not found: Stream: {arn} not found".
    log::SharedLog find(const Region& region, std::string_view arn) const;

    // ListStreams' selection, after pruning: the streams of `region` whose ARN begins with
    // `prefix`, in ARN order after `after`, at most `limit`; and whether more remained.
    std::pair<std::vector<StreamSummary>, bool> summaries(const Region& region,
                                                          std::string_view prefix,
                                                          const std::optional<std::string>& after,
                                                          std::size_t limit) const;

    const iterators::IteratorKey& key() const { return key_; }
    const clock::ClockHandle& clock() const { return clock_; }

  private:
    clock::ClockHandle clock_;
    log::SharedSequence sequence_;
    std::shared_ptr<Registry> registry_;
    iterators::IteratorKey key_;
    std::shared_ptr<footprint::Footprint> footprint_;
};

}  // namespace quoravin::services::dynamodb::streams
