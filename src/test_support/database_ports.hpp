// DatabasePorts for tests: the ports the test says are held (or every port), as database
// instances would hold them. Safe to change while a service under test asks.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include "services/invocation/database_ports.hpp"

namespace quoravin::test_support {

class HeldDatabasePorts final : public services::invocation::DatabasePorts {
  public:
    bool held(std::uint16_t port) const override {
        std::lock_guard lock(mutex_);
        return every_ || ports_.contains(port);
    }
    void hold(std::uint16_t port) {
        std::lock_guard lock(mutex_);
        ports_.insert(port);
    }
    void hold_every_port() {
        std::lock_guard lock(mutex_);
        every_ = true;
    }

  private:
    mutable std::mutex mutex_;
    std::set<std::uint16_t> ports_;
    bool every_ = false;
};

}  // namespace quoravin::test_support
