// Loads: the background loads of the services' stored state, which run once the server answers.
// Each load reports its end here; the first failure stops the server, which then exits with it as
// a failed start would. Owned by the foundation; safe to share between threads.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "services/lifecycle/shutdown.hpp"

namespace quoravin {

// The text of whatever a serving or loading thread threw, as the dispatcher would show it.
std::string failure_text(std::exception_ptr failure);

class Loads {
  public:
    // `pause` holds every load back that long before it begins (tests watch a load run late).
    Loads(services::lifecycle::ShutdownHandle shutdown, std::chrono::milliseconds pause);
    Loads(const Loads&) = delete;
    Loads& operator=(const Loads&) = delete;

    // What a load calls when it ended: null when it loaded, else its exception, whose text is
    // logged and kept, and the server asked to stop.
    void finished(std::exception_ptr failure);
    // The text of the first load that failed.
    std::optional<std::string> failure() const;
    std::chrono::milliseconds pause() const { return pause_; }

  private:
    const services::lifecycle::ShutdownHandle shutdown_;
    const std::chrono::milliseconds pause_;
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
};

}  // namespace quoravin
