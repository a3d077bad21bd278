// LxdPreflight: the check, made before instance work that needs LXD, that the machine host
// answers within a fixed time. Built once at start and never changed; safe to share between
// threads, any number of checks may run at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "clients/machines.hpp"

namespace quoravin::services::ec2::preflight {

class LxdPreflight {
  public:
    LxdPreflight(std::string lxc_binary, std::chrono::milliseconds timeout,
                 std::shared_ptr<clients::machines::Machines> machines);

    // Returns when the host answered in time; otherwise throws AwsError
    // "InsufficientInstanceCapacity" (500) with `message` of the host's failure text or of
    // "timed out after {n} ms". The asking command never outlives the timeout.
    void check() const;
    // "quoravin cannot reach LXD ({detail, capped at 512 bytes}). EC2 instances need the
    // '{lxc}' binary and a reachable LXD/Incus daemon."
    std::string message(std::string_view detail) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

  private:
    std::string lxc_binary_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<clients::machines::Machines> machines_;
};

}  // namespace quoravin::services::ec2::preflight
