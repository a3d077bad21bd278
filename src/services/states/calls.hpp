// CallQueue: where the walks' Task calls take their turn while their walks are parked. Each
// principal (the role an execution runs as) has at most `per_principal` calls under way on the
// runner at once; one more waits here, holding no thread, until one of that principal's own
// calls ends, so that one principal's slow calls never hold another's. A waiting call can be
// taken out (StopExecution), and `stop` drops every one; a call under way runs to its end
// whatever happens, and counts until then. Safe for concurrent calls.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "models/text_map.hpp"
#include "services/background/background.hpp"

namespace quoravin::services::states::calls {

class CallQueue : public std::enable_shared_from_this<CallQueue> {
  public:
    // At least one call per principal.
    CallQueue(std::shared_ptr<background::Background> runner, std::size_t per_principal);
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Submits `work` under `key` to the runner now when `principal` has room, else once the
    // calls of `principal` submitted before it have started and one more ended (first come,
    // first run). A key that waits already has its earlier work replaced.
    void submit(std::string principal, std::string key, background::Work work);
    // Takes the waiting work of `key` out unrun; false when none waits (it runs, or none came).
    bool take(std::string_view key);
    // Drops every waiting work; later submits are dropped at once.
    void stop();

    // The calls of `principal` under way on the runner now, and those that wait in all.
    std::size_t under_way(std::string_view principal) const;
    std::size_t waiting() const;

  private:
    using Waiting = std::list<std::pair<std::string, background::Work>>;
    struct Turns {
        std::size_t under_way = 0;
        Waiting waiting;
    };
    // Runs `work` on the runner, and ends its turn after it, thrown or not.
    void launch(std::string principal, background::Work work);
    // A call of `principal` ended: the next that waits takes its place.
    void ended(const std::string& principal);
    void forget_if_idle(models::TextMap<Turns>::iterator turns);

    std::shared_ptr<background::Background> runner_;
    std::size_t per_principal_;
    mutable std::mutex mutex_;
    models::TextMap<Turns> principals_;
    // The principal and place of each waiting key.
    models::TextMap<std::pair<std::string, Waiting::iterator>> keys_;
    bool stopped_ = false;
};

}  // namespace quoravin::services::states::calls
