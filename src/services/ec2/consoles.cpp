#include "services/ec2/consoles.hpp"

#include <fmt/format.h>

#include <utility>

#include "clients/client_error.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::consoles {

AwsError not_running(std::string_view instance_id, InstanceState state) {
    return AwsError("IncorrectInstanceState",
                    fmt::format("The instance '{}' is {}; a console needs a running instance.",
                                instance_id, models::ec2::instance::state_name(state)),
                    409);
}

Consoles::Consoles(std::shared_ptr<ledger::Ledger> ledger,
                   std::shared_ptr<clients::terminals::Terminals> terminals)
    : ledger_(std::move(ledger)), terminals_(std::move(terminals)) {}

clients::terminals::TerminalSession Consoles::open(
    const Region& region, const std::string& instance_id,
    const models::ec2::console::TerminalSize& size) const {
    const InstanceState state = ledger_->read(region, [&](const ledger::Ec2State& s) {
        const auto* found = s.instances.find(instance_id);
        if (found == nullptr) throw errors::instance_not_found(instance_id);
        return (*found)->state;
    });
    if (state != InstanceState::running) throw not_running(instance_id, state);
    try {
        return terminals_->open(instance_id, size.cols, size.rows);
    } catch (const clients::ClientError& error) {
        throw error.to_aws_error();
    }
}

}  // namespace quoravin::services::ec2::consoles
