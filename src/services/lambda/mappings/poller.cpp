/*
 * Takes one shard through repeated rounds of reading, invoking and saving. run calls step in a
 * loop; step looks the mapping up again, then either reads from the checkpoint and cuts a round,
 * or makes one attempt at the front batch of each lane. Progress is moved into a step and handed
 * back with the Pace that tells run how to go on. The checkpoint in the catalog is what outlives
 * the poll, so a step that ends early or throws before saving leads to the same records being read
 * again.
 */
#include "services/lambda/mappings/poller.hpp"

#include <spdlog/spdlog.h>

#include "services/clock/clock.hpp"
#include "services/invocation/stream_source.hpp"
#include "services/lambda/mappings/failures.hpp"
#include "services/lambda/mappings/roles.hpp"
#include "services/lambda/mappings/shard_host.hpp"

namespace quoravin::services::lambda::mappings::poller {

namespace {

using nlohmann::json;

// The event outside a tumbling window: the records alone, in batch order, without state or window
// bounds.
json plain_event(const lane::Records& records) {
    auto listed = json::array();
    for (const auto& record : records) listed.push_back(record->event);
    return json{{"Records", std::move(listed)}};
}

}  // namespace

ShardPoll::ShardPoll(catalog::ShardTask task, std::shared_ptr<const conveyor::ShardHost> conveyor)
    : task_(std::move(task)), conveyor_(std::move(conveyor)) {}

void ShardPoll::run() {
    const auto& parts = conveyor_->parts();
    Progress progress;
    while (!conveyor_->stopping()) {
        Pace pace;
        try {
            auto [next, then] = step(std::move(progress));
            progress = std::move(next);
            pace = then;
        } catch (const std::exception& error) {
            // Whatever broke is tried again from the checkpoint: nothing of the round is lost.
            spdlog::error("shard poll {} of mapping {} failed: {}", task_.shard_id, task_.uuid,
                          error.what());
            parts.catalog->note(task_.uuid, "PROBLEM: InternalFailure");
            // The old progress was moved into the step that threw and can't be used again. The
            // fresh one has neither round nor window, so the next step reads.
            progress = Progress{};
            // Without this delay an error that repeats would make the loop spin.
            pace = Pace::wait(parts.idle);
        }
        // Finished is the one way out that goes through finish. Ended, a false from wait_for and a
        // stopping conveyor leave without releasing the task or discovering again.
        switch (pace.kind) {
            case Pace::Kind::Now: break;
            case Pace::Kind::Wait:
                if (!parts.pace->wait_for(pace.delay)) return;
                break;
            case Pace::Kind::Finished: finish(); return;
            case Pace::Kind::Ended: return;
        }
    }
}

std::pair<Progress, Pace> ShardPoll::step(Progress progress) {
    if (conveyor_->stopping()) return {std::move(progress), Pace::ended()};
    // The poll is bound to the generation in its task. Looking the mapping up at every step is
    // what ends the poll once the mapping is changed or disabled; otherwise a retry would go on
    // under settings no longer in force.
    const auto mapping = conveyor_->parts().catalog->active(task_.uuid, task_.generation);
    if (!mapping) return {std::move(progress), Pace::ended()};
    // A pending round goes before any read: its checkpoint has not moved, so reading now would
    // fetch the same records again.
    if (progress.round) return deliver(*mapping, std::move(progress));
    return read(*mapping, std::move(progress));
}

std::pair<Progress, Pace> ShardPoll::read(const EventSourceMapping& mapping, Progress progress) {
    const auto& parts = conveyor_->parts();
    const auto& settings = mapping.settings;
    const auto position = parts.catalog->checkpoint(task_).position;
    // With a batch size of 100 and a parallelization factor of 4, up to 400 records are read, a
    // full batch for each lane. With a tumbling window it stays at 100. The factors are widened
    // first so that the product is computed as size_t.
    const std::size_t limit =
        std::size_t{settings.batch_size} *
        (settings.tumbling_window > 0 ? 1 : std::size_t{settings.parallelization_factor});
    invocation::SourceBatch batch;
    try {
        if (parts.roles && !parts.roles->may_read(mapping, task_.generation)) {
            return {std::move(progress), Pace::ended()};
        }
        batch = parts.source->read(mapping.region, mapping.event_source_arn, task_.shard_id,
                                   position, limit);
    } catch (const AwsError& error) {
        return {std::move(progress), unreadable(error)};
    }
    const auto now = parts.clock->now();
    // This comes before the check for an empty batch, so a window can close on a quiet shard.
    // Records just read are dropped here, but the checkpoint has not moved and a later read
    // returns them.
    if (progress.window && progress.window->closes_before(batch, now)) {
        return close_window(mapping, std::move(progress));
    }
    if (batch.records.empty()) return {std::move(progress), idle(batch)};
    // The short batch is dropped rather than kept: after the delay the shard is read again from
    // the same checkpoint and picks up what arrived meanwhile. `waited` makes the second read go
    // through however few records it finds. An ended shard gets no more records, so waiting would
    // gain nothing.
    if (settings.maximum_batching_window > 0 && !progress.waited && !batch.ended &&
        batch.records.size() < settings.batch_size) {
        progress.waited = true;
        return {std::move(progress),
                Pace::wait(std::chrono::seconds(settings.maximum_batching_window))};
    }
    progress.round = round(mapping, batch);
    progress.waited = false;
    return {std::move(progress), Pace::now()};
}

Pace ShardPoll::unreadable(const AwsError& error) {
    const auto& parts = conveyor_->parts();
    // The default checkpoint replaces a position whose data is gone; if it were kept, each later
    // read would start from that position again.
    if (error.code == "TrimmedDataAccessException") {
        parts.catalog->save(task_, catalog::Checkpoint{});
    }
    spdlog::debug("shard {} of mapping {} cannot be read: {}", task_.shard_id, task_.uuid,
                  error.to_string());
    parts.catalog->note(task_.uuid, "PROBLEM: " + error.message);
    return Pace::wait(parts.idle);
}

Pace ShardPoll::idle(const invocation::SourceBatch& batch) {
    const auto& parts = conveyor_->parts();
    // An empty read still stores the position the source returned. An ended shard is finished only
    // here, once no records are left; its last records go through a round first.
    parts.catalog->save(task_, catalog::Checkpoint{batch.next, batch.ended});
    return batch.ended ? Pace::finished() : Pace::wait(parts.idle);
}

round::Round ShardPoll::round(const EventSourceMapping& mapping,
                              const invocation::SourceBatch& batch) {
    if (!filter_) filter_ = filter::RecordFilter::parse(mapping.settings.filter_patterns);
    return round::Round::of(batch, mapping.settings, mapping.event_source_arn, *filter_);
}

std::pair<Progress, Pace> ShardPoll::close_window(const EventSourceMapping& mapping,
                                                  Progress progress) {
    const auto payload =
        progress.window->event({}, task_.shard_id, mapping.event_source_arn, true);
    const auto result = conveyor_->invoke(mapping, payload);
    if (!result) return {std::move(progress), Pace::ended()};
    // The result is a variant within a variant: only a FunctionOutcome holding Returned clears the
    // window. After anything else the window and its state stay in progress, and the closing
    // invocation is tried again after the idle delay.
    const auto* outcome = std::get_if<invocation::FunctionOutcome>(&*result);
    if (outcome && std::holds_alternative<invocation::Returned>(*outcome)) {
        progress.window.reset();
        return {std::move(progress), Pace::now()};
    }
    return {std::move(progress), Pace::wait(conveyor_->parts().idle)};
}

std::pair<Progress, Pace> ShardPoll::deliver(const EventSourceMapping& mapping,
                                             Progress progress) {
    const auto& parts = conveyor_->parts();
    auto& round = *progress.round;
    // A round of the same window keeps the state gathered so far, which is how it passes from
    // round to round and through retries. A round of another window starts from an empty object.
    if (!round.window) {
        progress.window.reset();
    } else if (!progress.window || !(progress.window->window == *round.window)) {
        progress.window = window::OpenWindow{*round.window, json::object()};
    }
    bool back_off = false;
    bool pending = false;
    for (auto& lane : round.lanes) {
        // A change of the mapping between two lanes ends the step: the round is read again.
        if (&lane != &round.lanes.front() && !parts.catalog->active(task_.uuid, task_.generation)) {
            return {std::move(progress), Pace::ended()};
        }
        auto attempted = attempt(mapping, std::move(lane), progress.window);
        if (!attempted) return {std::move(progress), Pace::ended()};
        lane = std::move(attempted->lane);
        // A failed attempt returns no state, so the retry is given the same state as the attempt
        // before it.
        if (attempted->state && progress.window) progress.window->state = *attempted->state;
        back_off = back_off || attempted->back_off;
        pending = pending || !lane.pending.empty();
    }
    progress.waited = false;
    // One lane asking to back off delays the whole round, including lanes that still have batches;
    // lanes already empty are passed over by attempt.
    if (pending) return {std::move(progress), back_off ? Pace::wait(parts.idle) : Pace::now()};
    // One position stands for the whole shard, so it may move only when every lane is empty;
    // earlier, it would skip the records of a lane still retrying. `round` refers into progress,
    // so it has to be read before the reset.
    parts.catalog->save(task_, catalog::Checkpoint{round.next, round.ended});
    progress.round.reset();
    return {std::move(progress), Pace::now()};
}

std::optional<ShardPoll::Attempted> ShardPoll::attempt(
    const EventSourceMapping& mapping, lane::Lane lane,
    const std::optional<window::OpenWindow>& window) {
    if (lane.pending.empty()) return Attempted{std::move(lane), std::nullopt, false};
    const auto& parts = conveyor_->parts();
    const auto records = lane.pending.front();
    const auto age = mapping.settings.maximum_record_age;
    if (age >= 0) {
        const auto now = parts.clock->now();
        lane::Records expired;
        lane::Records fresh;
        // The comparison is strict: with an age of 60, a record exactly 60 s old is still fresh
        // and one of 61 s has expired. A negative age turns the check off.
        for (const auto& record : records) {
            (now - record->created > std::chrono::seconds(age) ? expired : fresh)
                .push_back(record);
        }
        if (!expired.empty()) {
            if (!give_up(failures::FailedBatch{mapping, task_.shard_id, std::move(expired),
                                               std::nullopt, lane.attempts, true})) {
                return std::nullopt;
            }
            // Nothing is invoked in this pass; the fresh records stay in the lane for the next
            // step.
            return Attempted{lane::Lane::keeping(std::move(lane), std::move(fresh)), std::nullopt,
                             false};
        }
    }
    auto payload = window ? window->event(records, task_.shard_id, mapping.event_source_arn, false)
                          : plain_event(records);
    const auto result = conveyor_->invoke(mapping, std::move(payload));
    if (!result) return std::nullopt;
    const auto verdict =
        response::verdict(*result, mapping.settings.report_batch_item_failures, records);
    return judge(mapping, std::move(lane), verdict, window);
}

std::optional<ShardPoll::Attempted> ShardPoll::judge(
    const EventSourceMapping& mapping, lane::Lane lane, const response::Verdict& verdict,
    const std::optional<window::OpenWindow>& window) {
    const auto& parts = conveyor_->parts();
    using Kind = response::Verdict::Kind;
    if (verdict.kind == Kind::Success) {
        failing_ = false;
        parts.catalog->note(mapping.uuid, "OK");
        return Attempted{lane::Lane::delivered(std::move(lane)),
                         window ? std::optional<json>(verdict.state) : std::nullopt, false};
    }
    parts.catalog->note(mapping.uuid, "PROBLEM: Function call failed");
    const auto size = lane.pending.front().size();
    const auto level = failing_ ? spdlog::level::debug : spdlog::level::warn;
    spdlog::log(level, "mapping {} shard {}: a batch of {} records failed (status {}{})",
                mapping.uuid, task_.shard_id, size, verdict.status,
                verdict.kind == Kind::Partial ? ", items reported" : "");
    failing_ = true;
    failures::Response response;
    // A partial failure splits the batch at the reported index and leaves `response` at its
    // default; a full failure records the status and function error for the destination.
    auto turn = [&] {
        if (verdict.kind == Kind::Partial) {
            return lane::Lane::failed_from(std::move(lane), verdict.index, mapping.settings);
        }
        response = failures::Response{verdict.status, verdict.function_error};
        return lane::Lane::failed(std::move(lane), mapping.settings);
    }();
    using Outcome = lane::Turn::Outcome;
    // The records given up are sent before the lane is handed back without them. If the role
    // refuses the write, the empty result ends the step with the checkpoint unmoved.
    if (turn.outcome == Outcome::GiveUp &&
        !give_up(failures::FailedBatch{mapping, task_.shard_id, std::move(turn.given_up), response,
                                       turn.count, false})) {
        return std::nullopt;
    }
    return Attempted{std::move(turn.lane), std::nullopt, turn.outcome == Outcome::Retry};
}

bool ShardPoll::give_up(const failures::FailedBatch& batch) {
    const auto& parts = conveyor_->parts();
    if (parts.roles && !parts.roles->may_send(batch.mapping, task_.generation)) return false;
    parts.destination->send(batch);
    return true;
}

void ShardPoll::finish() {
    // idle has already saved the shard as finished, so the discovery that follows can start the
    // children held back behind it.
    conveyor_->parts().catalog->release(task_);
    conveyor_->discover(task_.uuid, task_.generation);
}

}  // namespace quoravin::services::lambda::mappings::poller
