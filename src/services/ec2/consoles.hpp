// Consoles: opens the interactive console of a running instance, a terminal on its machine.
// Holds the shared ledger and the shared terminal opener; keeps nothing between calls and is
// safe to share between threads, any number of consoles may be opened at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "clients/terminals/terminals.hpp"
#include "models/ec2/console.hpp"
#include "models/ec2/instance.hpp"
#include "models/error.hpp"
#include "models/region.hpp"
#include "services/ec2/ledger/ledger.hpp"

namespace quoravin::services::ec2::consoles {

// "IncorrectInstanceState" (409) "The instance '{id}' is {state}; a console needs a running
// instance."
AwsError not_running(std::string_view instance_id, models::ec2::instance::InstanceState state);

class Consoles {
  public:
    Consoles(std::shared_ptr<ledger::Ledger> ledger,
             std::shared_ptr<clients::terminals::Terminals> terminals);

    // A terminal of `size` into the machine of `instance_id`. Throws
    // "InvalidInstanceID.NotFound", `not_running`, or "InternalFailure" with the host's text.
    // The ledger is locked only for the state read, never while the terminal opens.
    clients::terminals::TerminalSession open(const Region& region, const std::string& instance_id,
                                             const models::ec2::console::TerminalSize& size) const;

  private:
    std::shared_ptr<ledger::Ledger> ledger_;
    std::shared_ptr<clients::terminals::Terminals> terminals_;
};

}  // namespace quoravin::services::ec2::consoles
