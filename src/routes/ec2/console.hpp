// The instance console: GET "/_quoravin/ec2/instances/{id}/console" upgraded to a WebSocket
// opens a login shell in a running instance and relays it both ways, keystrokes and resizes in,
// screen bytes out, until either side ends. The route checks the caller as the events route
// does, then the terminal size, then the instance; each console leaves a "ConsoleOpen" audit
// record and, once it ran, a "ConsoleClose" one. Built once at start, then shared read-only; each
// console is served on its connection's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "clients/terminals/terminals.hpp"
#include "routes/ec2/quoravin.hpp"
#include "routes/server/websocket.hpp"
#include "services/observability/capture.hpp"

namespace quoravin::services::ec2::consoles {
class Consoles;
}

namespace quoravin::routes::ec2::console {

using quoravin::QueryMap;

// Records the end of a console session when it goes ("ConsoleClose", status 200), when it has
// a region and observability. Its capture is opened, and the room of its record reserved
// (Capture::require_intent), before the console opens: a close is a change that no caller can
// be refused once the console runs, so a console whose close could not be recorded never opens.
class ConsoleClose {
  public:
    // Throws the journal's refusal ("AuditCapacityExceeded"), which refuses the console.
    ConsoleClose(
        const std::string& instance_id, const std::optional<Region>& region,
        const std::shared_ptr<const services::observability::Observability>& observability);
    ConsoleClose(ConsoleClose&& other) noexcept = default;
    ConsoleClose& operator=(ConsoleClose&&) = delete;
    ConsoleClose(const ConsoleClose&) = delete;
    ConsoleClose& operator=(const ConsoleClose&) = delete;
    ~ConsoleClose();

    // The console opened: its end is recorded when this goes. Before, going records nothing
    // and lets the reserved room go.
    void opened() { opened_ = true; }

  private:
    std::optional<services::observability::Capture> capture_;
    bool opened_ = false;
};

// Relays between the socket and the terminal until one side ends: terminal output as Binary
// messages (Close 1000 "session ended" at its end, 1011 with the cut message on a read error),
// Binary messages as keystrokes, Text messages as control messages (a valid resize applied,
// anything else ignored). When both sides are ready the turn is drawn at random.
void relay(server::websocket::WebSocket& socket, clients::terminals::TerminalSession& terminal);

class InstanceConsoleRoute {
  public:
    InstanceConsoleRoute(RegionCatalog regions,
                         std::shared_ptr<const services::ec2::consoles::Consoles> consoles,
                         quoravin::Access access);

    // Audits every console from now on; until then none is.
    InstanceConsoleRoute& with_observability(
        std::shared_ptr<const services::observability::Observability> observability);

    // One request: the switching reply that starts the console, or the refusal as an
    // error_response, each recorded as "ConsoleOpen" once the region is known.
    AwsResponse connect(const std::string& id, const QueryMap& query,
                        const quoravin::RawCall& call) const;

  private:
    // The checks in order (region, caller, upgrade, size, instance) and the terminal; the
    // switching reply that owns it. Throws the refusal.
    AwsResponse session(const std::string& id, const QueryMap& query,
                        const quoravin::RawCall& call, const std::optional<Region>& remembered,
                        services::observability::Capture* capture) const;

    RegionCatalog regions_;
    std::shared_ptr<const services::ec2::consoles::Consoles> consoles_;
    quoravin::Access access_;
    std::shared_ptr<const services::observability::Observability> observability_;
};

}  // namespace quoravin::routes::ec2::console
