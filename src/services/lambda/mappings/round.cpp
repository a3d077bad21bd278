/*
 * Cuts a fetched shard batch into lanes of work and finds the position to read from next. It first
 * settles how many records to take, then derives the next position from that count, and filters
 * and spreads the records last. Filtered records therefore still count towards the limits and are
 * passed over for good.
 */
#include "services/lambda/mappings/round.hpp"

#include "services/lambda/mappings/filter.hpp"

namespace quoravin::services::lambda::mappings::round {

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Read as unsigned so that bytes from 0x80 up are not sign-extended; the product wraps modulo
    // 2^64 by definition.
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

Record tagged(const Record& record, std::string_view arn) {
    if (!record->event.is_object()) return record;
    // Records are held by shared pointer, so the ARN goes into a copy and other holders see no
    // change.
    auto copy = std::make_shared<invocation::SourceRecord>(*record);
    copy->event["eventSourceARN"] = arn;
    return copy;
}

Round Round::of(const invocation::SourceBatch& batch, const MappingSettings& settings,
                std::string_view arn, const filter::RecordFilter& filter) {
    const auto& records = batch.records;
    const std::size_t size = settings.batch_size;
    Round out;
    std::size_t taken = records.size();
    if (settings.tumbling_window > 0) {
        // The first record picks the window, so the batch must not be empty here.
        const auto window = window::Window::holding(window::second_of(records.front()->created),
                                                    settings.tumbling_window);
        out.window = window;
        taken = 0;
        while (taken < records.size() && taken < size) {
            const auto second = window::second_of(records[taken]->created);
            if (second < window.start || second >= window.end()) break;
            ++taken;
        }
    } else {
        std::vector<std::size_t> counts(settings.parallelization_factor, 0);
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Stops at the first record that would overfill its lane: with size 2 and keys falling
            // to lanes 0, 1, 0, 0, the fourth makes three in lane 0 and three records are taken.
            if (++counts[fnv1a(records[i]->partition_key) % counts.size()] > size) {
                taken = i;
                break;
            }
        }
    }
    if (taken == records.size()) {
        out.next = batch.next;
        // Carried over only when everything was taken; otherwise records of this shard remain to
        // be read.
        out.ended = batch.ended;
    } else {
        out.next = invocation::ShardPosition::after(records[taken - 1]->sequence_number);
    }
    const std::size_t lanes = out.window ? 1 : settings.parallelization_factor;
    std::vector<lane::Records> spread(lanes);
    for (std::size_t i = 0; i < taken; ++i) {
        auto record = tagged(records[i], arn);
        if (!filter.empty() && !filter.passes(record->event)) continue;
        // The same hash and modulus as the count above, so no lane exceeds the batch size and
        // records of one key stay in order.
        spread[fnv1a(record->partition_key) % lanes].push_back(std::move(record));
    }
    for (auto& kept : spread) {
        // When the filter drops everything there are no lanes, yet next still moves forward.
        if (kept.empty()) continue;
        lane::Lane made;
        made.pending.push_back(std::move(kept));
        out.lanes.push_back(std::move(made));
    }
    return out;
}

}  // namespace quoravin::services::lambda::mappings::round
