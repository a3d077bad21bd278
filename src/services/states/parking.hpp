// ParkingQueue: where walks that wait longer than the parking threshold wait without a thread.
// One thread keeps every parked walk in the order of its deadline on the injected pace, and
// hands each that comes due to the background runner. A stop takes one out at once; `stop` ends
// the thread, dropping what still waits. Safe for concurrent calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "services/background/background.hpp"
#include "services/loops/completion.hpp"
#include "services/loops/pace.hpp"
#include "services/states/catalog.hpp"

namespace quoravin::services::states::parking {

class ParkingQueue {
  public:
    ParkingQueue(loops::PaceHandle pace, std::shared_ptr<background::Background> background);
    ~ParkingQueue();
    ParkingQueue(const ParkingQueue&) = delete;
    ParkingQueue& operator=(const ParkingQueue&) = delete;

    // Starts the thread. Once.
    void start();
    // Ends the thread (its wait ends at once) and drops every parked walk; later parks are
    // dropped at once.
    void stop();

    // Parks `work` under `key` until `deadline` on the pace, then submits it to the runner (it
    // carries what it needs of its starter's request values, background::correlated). A key
    // parked again replaces its earlier work.
    void park(std::string key, std::chrono::nanoseconds deadline, background::Work work);
    // Takes the work of `key` out without running it; false when none is parked.
    bool take(std::string_view key);
    std::size_t size() const;

  private:
    struct Parked {
        std::chrono::nanoseconds deadline;
        background::Work work;
    };
    void loop();

    loops::PaceHandle pace_;
    std::shared_ptr<background::Background> background_;
    mutable std::mutex mutex_;
    // By deadline, then key; and by key its deadline.
    std::map<std::pair<std::chrono::nanoseconds, std::string>, background::Work> due_;
    catalog::TextMap<std::chrono::nanoseconds> deadlines_;
    // Wakes the thread's wait when an earlier deadline arrives or the queue stops; replaced
    // after each wake.
    std::shared_ptr<loops::Completion> wake_;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace quoravin::services::states::parking
