// ShardPoll: the loop of one shard of a stream mapping under one generation. Each step either
// reads from the shard's checkpoint and cuts a round, or delivers the pending round lane by
// lane; the checkpoint moves only once every lane of a round is done (delivered, given up or
// sent to the failure destination), so delivery is at least once. Owned by its loop thread;
// not shared between threads.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "services/lambda/mappings/catalog.hpp"
#include "services/lambda/mappings/filter.hpp"
#include "services/lambda/mappings/lane.hpp"
#include "services/lambda/mappings/response.hpp"
#include "services/lambda/mappings/round.hpp"
#include "services/lambda/mappings/window.hpp"

namespace quoravin::services::lambda::mappings::conveyor {
class ShardHost;
}
namespace quoravin::services::lambda::mappings::failures {
struct FailedBatch;
}

namespace quoravin::services::lambda::mappings::poller {

using models::lambda_mapping::EventSourceMapping;

// What one poll carries from step to step; lost when the poll ends.
struct Progress {
    std::optional<round::Round> round;
    std::optional<window::OpenWindow> window;
    // Already waited once for the batching window since the last round.
    bool waited = false;
};

// How the loop goes on after a step.
struct Pace {
    enum class Kind {
        Now,       // the next step at once
        Wait,      // the next step after `delay`
        Finished,  // the shard is read to its end: release it and discover again
        Ended,     // the mapping is no longer active at this generation, or stopping
    };
    Kind kind = Kind::Now;
    std::chrono::nanoseconds delay{0};

    static Pace now() { return {Kind::Now, {}}; }
    static Pace wait(std::chrono::nanoseconds delay) { return {Kind::Wait, delay}; }
    static Pace finished() { return {Kind::Finished, {}}; }
    static Pace ended() { return {Kind::Ended, {}}; }
    bool operator==(const Pace&) const = default;
};

class ShardPoll {
  public:
    ShardPoll(catalog::ShardTask task, std::shared_ptr<const conveyor::ShardHost> conveyor);
    ShardPoll(const ShardPoll&) = delete;
    ShardPoll& operator=(const ShardPoll&) = delete;

    // Steps until the shard is finished, the mapping is no longer active or stopping.
    void run();
    // One step on the mapping as it is active now.
    std::pair<Progress, Pace> step(Progress progress);

  private:
    // A lane after one attempt: the window state returned and whether to back off; none when
    // the stop ended the invocation or the mapping was disabled.
    struct Attempted {
        lane::Lane lane;
        std::optional<nlohmann::json> state;
        bool back_off = false;
    };

    std::pair<Progress, Pace> read(const EventSourceMapping& mapping, Progress progress);
    Pace unreadable(const AwsError& error);
    Pace idle(const invocation::SourceBatch& batch);
    round::Round round(const EventSourceMapping& mapping, const invocation::SourceBatch& batch);
    std::pair<Progress, Pace> close_window(const EventSourceMapping& mapping, Progress progress);
    std::pair<Progress, Pace> deliver(const EventSourceMapping& mapping, Progress progress);
    std::optional<Attempted> attempt(const EventSourceMapping& mapping, lane::Lane lane,
                                     const std::optional<window::OpenWindow>& window);
    // None when a refused write to the on-failure bucket disabled the mapping.
    std::optional<Attempted> judge(const EventSourceMapping& mapping, lane::Lane lane,
                                   const response::Verdict& verdict,
                                   const std::optional<window::OpenWindow>& window);
    // Sends the records given up to the failure destination once the role may write there;
    // false when it may not and the mapping is disabled, the round left at its checkpoint.
    bool give_up(const failures::FailedBatch& batch);
    void finish();

    catalog::ShardTask task_;
    std::shared_ptr<const conveyor::ShardHost> conveyor_;
    // The filters of one generation never change: parsed once.
    std::optional<filter::RecordFilter> filter_;
    // A failing series is logged at warning once, then at debug.
    bool failing_ = false;
};

}  // namespace quoravin::services::lambda::mappings::poller
