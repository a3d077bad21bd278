// The SMTP accept loop: admits at most 32 concurrent sessions, each on a thread of the shared
// pool, and refuses the surplus with "421 Too many SMTP sessions". The session itself (the mail
// capture of smtp_session.hpp in the server) is given. serve_smtp runs on one thread; sessions
// run on their own.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "clients/unique_fd.hpp"
#include "clients/net/listener.hpp"
#include "clients/net/wakeup.hpp"

namespace quoravin::services::ses::smtp {

// One SMTP dialogue on an accepted (blocking) connection, to its end; mail goes to `region`.
using Session = std::function<void(clients::UniqueFd connection, const std::string& region)>;

inline constexpr std::size_t session_slots = 32;

// Accepts until `stop` is signalled (nothing is returned) or the listening socket has become
// unusable (its error text is returned). Connections that go away before they are taken, and a
// lack of descriptors (logged, then a one-second pause), do not end it.
std::optional<std::string> serve_smtp(clients::net::TcpListener& listener, Session session,
                                      const std::string& region, const clients::net::Wakeup& stop,
                                      std::size_t slots = session_slots);

}  // namespace quoravin::services::ses::smtp
