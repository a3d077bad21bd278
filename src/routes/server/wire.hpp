// Small pieces shared by the HTTP/1.1 and HTTP/2 connection code: waiting on a socket and the
// date header. Stateless (the date is cached per thread).
#pragma once

#include <chrono>
#include <string_view>

namespace quoravin::routes::server {

// Waits until `fd` is ready for `events` or the timeout passes. False on timeout; true when ready
// or when the socket failed (the next call reports the failure).
bool wait_ready(int fd, short events, std::chrono::milliseconds timeout);

// A poll(2) timeout in milliseconds for `timeout`.
int poll_millis(std::chrono::milliseconds timeout);

// IMF-fixdate of the current second, formatted once per second per thread.
std::string_view http_date();

}  // namespace quoravin::routes::server
