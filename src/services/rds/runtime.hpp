// DbRuntime: all container work of RDS. Each instance is one database container on the host's
// network with its data in a named volume; the runtime makes and removes them, records the
// endpoint once a container has started, probes the database port until it answers, and moves
// the instance on through the store's guarded transitions, so that work whose instance has
// meanwhile changed status or gone changes nothing. It holds no lock across a container call, a
// probe or a wait, and keeps no state of its own beyond the start gate.
//
// Cheap to copy; copies share the adapters, the store and the gate. Every operation is safe to
// run from many threads at once, and never throws: a failure ends in `fail` or is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clients/containers.hpp"
#include "clients/net/free_ports.hpp"
#include "models/rds/records.hpp"
#include "models/region.hpp"
#include "services/loops/pace.hpp"
#include "services/rds/state.hpp"

namespace quoravin::clients::probe {
class PortProbe;
}

namespace quoravin::services::rds::runtime {

using models::rds::DbInstance;
using models::rds::DbStatus;
using models::region::Region;

// Until the database port answers, a new container is probed this often, for at most this long.
inline constexpr std::chrono::seconds readiness_interval{1};
inline constexpr std::chrono::minutes readiness_limit{10};
// A creation without a `Port` asks for a free port at most this often before it fails.
inline constexpr int port_picks = 16;

struct RuntimeParts {
    std::shared_ptr<clients::containers::Containers> containers;
    std::shared_ptr<const clients::probe::PortProbe> probe;
    // Where a server's port comes from when its instance asked for none, and whether a port is
    // taken.
    std::shared_ptr<const clients::net::FreePorts> ports;
    // The time of the readiness poll.
    loops::PaceHandle pace;
    // The address every endpoint carries.
    std::string endpoint_host;
    // The value of the owner label on every container and volume; empty: none.
    std::string owner;
};

// What a killed run of this installation left: containers (ids) and volumes (names) that carry
// its owner label.
struct Leftovers {
    std::vector<std::string> containers;
    std::vector<std::string> volumes;
    // False when a listing failed: there may be more than these.
    bool complete = true;
};

class DbRuntime {
  public:
    DbRuntime(RuntimeParts parts, state::RdsState state);

    // Creation: waits while starts are held, makes the container (the server's port fixed now:
    // its `Port`, held since its admission, or a free port that it claims in the store's port
    // table) and, once it runs, records the endpoint and polls the database port until the instance
    // is available, its status moves elsewhere, the poll's limit passes or the process stops.
    void provision(const Region& region, const DbInstance& instance) const;
    // Stop, start and reboot of the instance's container.
    void halt(const Region& region, const DbInstance& instance) const;
    void resume(const Region& region, const DbInstance& instance) const;
    void restart(const Region& region, const DbInstance& instance) const;
    // Removes the container and, unless `keep_volume`, the data volume, then the record and the
    // port it held.
    void destroy(const Region& region, const DbInstance& instance, bool keep_volume) const;
    // Changes the master password inside the running database; the instance returns to
    // available whatever the outcome.
    void reset_password(const Region& region, const DbInstance& instance,
                        const std::string& password) const;
    void drop_volume(const std::string& volume_name) const;

    // The readiness probe: makes an instance in creating, starting or rebooting whose
    // container is up available once its database port answers.
    void check(const Region& region, const std::string& identifier) const;

    // The steps of the operations above.
    void came_up(const Region& region, const DbInstance& instance,
                 const clients::containers::ContainerInfo& info, DbStatus expected) const;
    void reinspect(const Region& region, const DbInstance& instance, DbStatus expected) const;
    void orphaned(const Region& region, const DbInstance& instance) const;
    void fail(const Region& region, const std::string& identifier, DbStatus expected,
              const std::string& text) const;

    // Between these two, creations wait before making their container: the leftovers of a
    // killed run are removed first. `clear` tells that all of them went (listed and removed).
    void hold_starts() const;
    void release_starts(bool clear) const;
    // The containers and volumes that carry this installation's owner label (none without an
    // owner); a failure to list is logged and lists nothing.
    Leftovers leftovers() const;
    // Removes them, containers first; each failure is logged and the next one tried. True when
    // every one went.
    bool remove(const Leftovers& leftovers) const;
    // The end of serving: no creation makes a container any more; once those making theirs
    // have returned, every container and volume of this installation is removed, side by side,
    // waiting at most `deadline` in all. When the start cleared the host and no creation has
    // passed since, there is none, and the engine is not asked.
    void stop(std::chrono::milliseconds deadline) const;

  private:
    struct Gate;

    // Runs the work; whatever it throws ends it through `fail` with `expected`.
    void guarded(const Region& region, const DbInstance& instance, DbStatus expected,
                 const std::function<void()>& work) const;
    // Probes every readiness_interval while the instance is in `expected` with its container
    // up, for at most readiness_limit or until the process stops.
    void await_ready(const Region& region, const std::string& identifier, DbStatus expected) const;
    // A port of bind_host that nothing listens on and that the instance now holds, picked
    // again while another instance holds the pick or something bound it before the claim; none
    // when the instance's record has gone. The kernel holds it too (clients::net::HeldPort)
    // until the caller lets go, so that no other process's pick takes it before the database
    // server binds it. Throws ClientError after port_picks picks.
    std::optional<clients::net::HeldPort> claim_free_port(const Region& region,
                                                          const std::string& identifier) const;
    // The start of resume and restart, on the port the container was made with.
    void start_again(const Region& region, const DbInstance& instance, DbStatus expected) const;
    // The container of `instance` stopped; false, the instance failed from `expected` with the
    // engine's message, when it could not be.
    bool stop_container(const Region& region, const DbInstance& instance, DbStatus expected) const;

    RuntimeParts parts_;
    state::RdsState state_;
    std::shared_ptr<Gate> gate_;
};

}  // namespace quoravin::services::rds::runtime
