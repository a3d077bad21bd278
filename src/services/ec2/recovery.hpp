// Recovery: the adoption, after a start, of this server's machines into the EC2 ledger. Each
// machine's stored instance record gives back its instance and, when the region lacks them, its
// VPC (with a fresh default group, default network ACL and main route table) and its subnet.
// Adoption publishes nothing and records no instance event. Immutable once built; safe to share.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clients/client_error.hpp"
#include "clients/launches/launch_journal.hpp"
#include "clients/machines.hpp"
#include "clients/timer/timer.hpp"
#include "models/ec2/firewall.hpp"
#include "models/ec2/record.hpp"
#include "models/region.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2::recovery {

// A failure, or whether the machine was adopted (false: the ledger already held its instance).
using Adoption = std::variant<clients::ClientError, bool>;

struct RecoveryFailure {
    std::string name;
    clients::ClientError error;
};

struct RecoveryReport {
    std::vector<std::string> adopted;
    std::vector<RecoveryFailure> failures;

    static RecoveryReport with(RecoveryReport report, const std::string& name,
                               const Adoption& outcome);
};

// What finishes a change a machine's notes asked for and the server did not see done: given the
// region, the instance and the state it was adopted in (shutting-down, stopping or pending).
using Resume = std::function<void(const models::region::Region&, const std::string&,
                                  ledger::InstanceState)>;

// What makes the machine of an answered launch that the host does not hold: given the region and
// the launch as kept.
using Relaunch =
    std::function<void(const models::region::Region&, const clients::machines::MachineSpec&)>;

class Recovery {
  public:
    Recovery(clients::machines::MachineOwner owner, std::shared_ptr<ledger::Ledger> ledger,
             std::shared_ptr<clients::machines::Machines> machines, ids::IdSourceHandle ids);

    // The jobs that finish what adopted machines' notes asked for; none: nothing is resumed.
    Recovery& with_resume(Resume resume);
    // The journal of answered launches, and what makes the machines of those the host lacks.
    Recovery& with_launches(std::shared_ptr<const clients::launches::LaunchJournal> launches,
                            Relaunch relaunch);

    // What waits while an operation of the host holds a machine; none: the thread's own sleep.
    Recovery& with_timer(clients::timer::TimerHandle timer);
    // How long the listing waits for the host's operations on the machines to end, in steps.
    static constexpr std::chrono::seconds settle_bound{20};
    static constexpr std::chrono::milliseconds settle_step{250};
    // Lists the owner's machines (a listing failure throws ClientError) and adopts them in
    // list order; while an operation of the host holds one of them (a start, a stop or a
    // delete a killed server left running goes on without it), the listing waits for it, at
    // most `settle_bound`, and is read again (a machine asked to terminate that was deleted
    // meanwhile is taken from the first listing). A region's machines go in one ledger update (no
    // launch lands between two of them); one machine's failure does not stop the rest. A running
    // machine that still holds its pending key (a launch cut short before the key was installed)
    // gets it installed; a failure there is logged and leaves the key pending for the next start.
    // A machine's notes give back the tags set after its launch and the state last asked for:
    // one asked to terminate comes back shutting-down, one asked to stop that still runs
    // stopping, one asked to start that is stopped pending, each with the job that finishes it
    // (`with_resume`), handed over once every machine is adopted, terminations first.
    // An answered launch still in the journal comes back pending: one whose machine the host
    // lacks is launched again (`with_launches`), one whose machine is stopped is started; a
    // launch whose machine exists leaves the journal, the machine taking the launch's notes
    // where it has none of its own; one terminated before its machine was made is forgotten. A journal file that does not read is a
    // failure named by the file, and stays for the operator.
    RecoveryReport recover() const;
    // Adopts one machine in one ledger update; a failure leaves the ledger as it was.
    Adoption adopt(const clients::machines::OwnedMachine& machine) const;

  private:
    // What a machine brings back, read from it and its record alone.
    struct Placed {
        models::ec2::record::InstanceRecord record;
        ledger::Instance instance;
        ledger::Vpc vpc;
        ledger::Subnet subnet;
        models::ec2::firewall::AclAssociation association;
    };
    std::variant<clients::ClientError, Placed> prepare(
        const clients::machines::OwnedMachine& machine) const;
    // Inside a ledger update: the machine's instance and, where missing, its VPC (with its
    // default group, ACL and main route table) and subnet. A refusal writes nothing.
    Adoption place(ledger::Editor& editor, Placed placed) const;
    void finish_key(const clients::machines::OwnedMachine& machine) const;
    std::vector<clients::machines::OwnedMachine> settled_listing() const;

    // The listed machines with the journal's launches (kept by `relaunched`, in the same order)
    // whose machine the host lacks; failures of the journal go to `report`.
    std::vector<clients::machines::OwnedMachine> with_journal(
        std::vector<clients::machines::OwnedMachine> machines,
        std::vector<std::optional<clients::machines::MachineSpec>>& relaunched,
        RecoveryReport& report) const;

    Resume resume_;
    std::shared_ptr<const clients::launches::LaunchJournal> launches_;
    Relaunch relaunch_;
    clients::machines::MachineOwner owner_;
    std::shared_ptr<ledger::Ledger> ledger_;
    std::shared_ptr<clients::machines::Machines> machines_;
    ids::IdSourceHandle ids_;
    clients::timer::TimerHandle timer_;
};

}  // namespace quoravin::services::ec2::recovery
