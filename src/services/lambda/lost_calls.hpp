// LostCalls: the client calls whose invocation lost its function runtime after the event had
// reached it, so that the function may have run. Such a loss answers 500 "ServiceException",
// which an SDK sends again as the same call (its "amz-sdk-invocation-id" header is shared by all
// attempts of one call): a later attempt must not run the event a second time, and gets the
// error of the loss instead. A call is kept for `keep` after its loss (monotonic clock), and at
// most `most` calls are kept, the oldest loss going first. In memory only; safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "models/error.hpp"
#include "services/clock/clock.hpp"

namespace quoravin::services::lambda {

class LostCalls {
  public:
    static constexpr std::chrono::minutes keep{15};
    static constexpr std::size_t most = 10'000;

    explicit LostCalls(std::shared_ptr<const clock::Clock> clock);

    // The error that the loss of `call` answered, while it is kept.
    std::optional<AwsError> lost(const std::string& call) const;
    // Keeps the loss of `call`, replacing an earlier one.
    void remember(const std::string& call, const AwsError& error);

  private:
    struct Entry {
        std::chrono::nanoseconds at;
        AwsError error;
    };
    // Drops the losses older than `keep` and those past `most`, oldest first.
    void sweep(std::chrono::nanoseconds now);

    std::shared_ptr<const clock::Clock> clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    // (time of the loss, call) in the order the losses were kept; a replaced call's older pair
    // stays until its turn and is then skipped.
    std::deque<std::pair<std::chrono::nanoseconds, std::string>> order_;
};

}  // namespace quoravin::services::lambda
