// Small pieces shared by the HTTP/1.1 and HTTP/2 connection code: waiting on a socket and the
// date header. Stateless (the date is cached per thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quoravin::routes::server {

// Waits until `fd` is ready for `events` or the timeout passes. False on timeout; true when ready
// or when the socket failed (the next call reports the failure).
bool wait_ready(int fd, short events, std::chrono::milliseconds timeout);

// A poll(2) timeout in milliseconds for `timeout`.
int poll_millis(std::chrono::milliseconds timeout);

// The deadline of a request body's next bytes: `grace`, plus one second for every `rate` bytes
// received, counted from the first call. Used by the one thread that reads the body.
class BodyPace {
  public:
    BodyPace(std::chrono::milliseconds grace, std::uint64_t rate) : grace_(grace), rate_(rate) {}

    std::chrono::steady_clock::time_point deadline(std::uint64_t received);

  private:
    std::chrono::milliseconds grace_;
    std::uint64_t rate_;
    std::optional<std::chrono::steady_clock::time_point> start_;
};

// What is left of `timeout` before `deadline`, never below zero.
std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline,
                                std::chrono::milliseconds timeout);

// IMF-fixdate of the current second, formatted once per second per thread.
std::string_view http_date();

}  // namespace quoravin::routes::server
