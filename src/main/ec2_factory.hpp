// The factory of EC2, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include <map>
#include <string>

#include "clients/launches/launch_journal.hpp"
#include "main/factory.hpp"
#include "services/ec2/recovery.hpp"

namespace quoravin::services::ec2 {
class Ec2;
}

namespace quoravin {

// In memory, resolving instance profiles with IAM; takes IAM, keeps services::ec2::Ec2 (which
// the load balancers and file systems read).
// Builds the machines adapter (`lxc_binary`, `ec2.lxd_storage_pool`) and hands it to Ec2.
BuiltService ec2(Build& build);

// Throws Failure, which stops the start, for an image of `ec2.images` that is not a local LXD
// image (one naming a remote would have LXD call its image server).
void check_local_images(const std::map<std::string, std::string>& images);
// Throws Failure "ec2 launch journal: " and the file and its fault when a kept launch does not
// read (or the journal cannot be listed): the start is refused rather than forget the instance.
void check_launch_journal(const clients::launches::LaunchJournal& journal);

// INFO "ec2 recovered instances: " and the adopted names as a quoted list (always, an empty
// one too), then one WARN "ec2 cannot recover machine {name}: {message}" per failure in order.
void log_recovery(const services::ec2::recovery::RecoveryReport& report);

// Adopts this server's machines into the service's ledger and logs the report; a listing
// failure is logged at WARN ("ec2 instance recovery failed: "). Nothing without machines.
void recover_instances(const services::ec2::Ec2& ec2);

}  // namespace quoravin
