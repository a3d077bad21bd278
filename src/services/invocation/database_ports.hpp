// DatabasePorts: the host ports that database instances hold, running or stopped, which no task
// may take. Implemented by RDS (services/rds/service.hpp) and handed to ECS at assembly;
// `NoDatabasePorts` stands in until then and in an installation without RDS. Safe for
// concurrent calls; a call takes only the holder's table lock.
//
// The holder's side of the contract: an instance holds its port from the moment it is claimed
// until its record goes, and it binds the port only after it has claimed it and found nothing
// listening there. So a caller that binds a port first and asks afterwards, keeping the port
// only when it is not held, can never share it with an instance.
#pragma once

#include <cstdint>

namespace quoravin::services::invocation {

class DatabasePorts {
  public:
    virtual ~DatabasePorts() = default;
    // Whether a database instance of any region holds `port` of the host now.
    virtual bool held(std::uint16_t port) const = 0;
};

// The ports of an installation without databases: none is held.
class NoDatabasePorts final : public DatabasePorts {
  public:
    bool held(std::uint16_t) const override { return false; }
};

}  // namespace quoravin::services::invocation
