// The SMTP accept loop: admits at most 32 concurrent sessions, each on a thread of the shared
// pool. When every slot is taken, a new connection takes the slot of the session that has waited
// on its client longest without progress (an accepted message), once that wait has passed the
// idle limit: a session waiting to read is told "421 Idle session closed for a new one" and its
// connection is shut down. With none such, the surplus is refused with "421 Too many SMTP
// sessions". The session itself
// (the mail capture of smtp_session.hpp in the server) is given. serve_smtp runs on one thread;
// sessions run on their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "clients/net/listener.hpp"
#include "clients/net/wakeup.hpp"
#include "clients/unique_fd.hpp"

namespace quoravin::services::ses::smtp {

// A session's word to the accept loop: since when it has been waiting on its client without
// progress (the steady clock's nanoseconds: its reply to the client's last progress, an accepted
// message; 0 after progress from the client until it next waits), whether it is blocked on the
// client now, and whether that block is a wait for the client's bytes (its replies all sent).
// Written by the session's thread, read by the loop's.
struct Presence {
    std::atomic<std::int64_t> waiting_since{0};
    std::atomic<bool> blocked{false};
    std::atomic<bool> reading{false};
};

// The steady clock's nanoseconds, as `Presence::waiting_since` counts them.
std::int64_t steady_nanoseconds();

// One SMTP dialogue on an accepted (blocking) connection, to its end; mail goes to `region`. The
// connection stays the loop's, which closes it after; the session marks each wait on its client
// in `presence`.
using Session = std::function<void(int connection, const std::string& region, Presence& presence)>;

inline constexpr std::size_t session_slots = 32;
inline constexpr std::chrono::milliseconds default_idle_limit{20000};

struct Limits {
    std::size_t slots = session_slots;
    // A session blocked on its client that has waited this long since its last progress gives
    // its slot up when all are taken.
    std::chrono::nanoseconds idle_limit = default_idle_limit;
};

// Accepts until `stop` is signalled (nothing is returned) or the listening socket has become
// unusable (its error text is returned). Connections that go away before they are taken, and a
// lack of descriptors (logged, then a one-second pause), do not end it.
std::optional<std::string> serve_smtp(clients::net::TcpListener& listener, Session session,
                                      const std::string& region, const clients::net::Wakeup& stop,
                                      Limits limits = {});

}  // namespace quoravin::services::ses::smtp
