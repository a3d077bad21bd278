/*
 * Returns the end of an instance's console log with the time of the request. The ledger decides
 * whether the instance exists and is running; only then is the host asked, and its client errors
 * become a 500 InternalError with capped text.
 */
#include "services/ec2/console_output.hpp"

#include <utility>

#include "clients/client_error.hpp"
#include "models/ec2/text.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::console_output {

using clients::machines::MachineState;

AwsError failure(std::string_view text) {
    return AwsError("InternalError",
                    models::ec2::text::CappedText(text, models::ec2::text::reason_cap).take(), 500);
}

ConsoleOutput::ConsoleOutput(std::shared_ptr<ledger::Ledger> ledger,
                             std::shared_ptr<clients::machines::Machines> machines,
                             clock::ClockHandle clock)
    : ledger_(std::move(ledger)), machines_(std::move(machines)), clock_(std::move(clock)) {}

ConsoleText ConsoleOutput::tail(const Region& region, const std::string& instance_id) const {
    const std::string id = errors::checked_instance_id(instance_id);
    // Only the state is taken out, so the host calls below run after the ledger read has ended.
    const InstanceState state = ledger_->read(region, [&](const ledger::Ec2State& s) {
        const auto* found = s.instances.find(id);
        if (found == nullptr) throw errors::instance_not_found(id);
        return (*found)->state;
    });
    ConsoleText text{id, clock_->now(), std::nullopt};
    // Not an error: the caller gets the ID and time with no output.
    if (state != InstanceState::running || machines_ == nullptr) return text;
    try {
        if (machines_->info(id).state == MachineState::Missing) return text;
        std::string log = machines_->console_log(id, output_keep);
        // Whatever the host hands back, no more than the tail leaves here.
        if (log.size() > output_keep) log.erase(0, log.size() - output_keep);
        // An empty log leaves the output unset, the same answer as for a missing machine.
        if (!log.empty()) text.output = std::move(log);
    } catch (const clients::ClientError& error) {
        throw failure(error.what());
    }
    return text;
}

}  // namespace quoravin::services::ec2::console_output
