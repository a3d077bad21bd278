// LxcCli: the Machines implementation that drives LXD's `lxc` command-line client, and the only
// code that knows its command lines. Holds one Shell, the storage pool's name and a port source,
// nothing else, so it is safe to call from many threads at once.
//
// Machines are reached on loopback only: they launch with no profile (so no bridge and no LXD
// network), a root disk on the pool and one proxy device "ssh" from a free port of 127.0.0.1 on
// the host to port 22 inside. Devices and user data travel on the launch's standard input as
// one JSON document (lxc reads it as YAML), so no user data is on a command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "clients/machines.hpp"
#include "clients/net/free_ports.hpp"
#include "clients/shell.hpp"

namespace quoravin::clients::lxc {

using machines::GuestFile;
using machines::MachineInfo;
using machines::MachineOwner;
using machines::MachineSpec;
using machines::MachineState;
using machines::OwnedMachine;

// The variables of this process, beyond the base set, that every lxc child sees: LXD_*.
inline constexpr std::string_view environment_prefix = "LXD_";

// How long each lxc command may run before it is killed and reaped.
struct LxcLimits {
    std::chrono::milliseconds launch{300'000};
    std::chrono::milliseconds remove{120'000};
    std::chrono::milliseconds other{60'000};
};

class LxcCli final : public machines::Machines {
  public:
    // The lxc child sees the base environment and the LXD_* variables only.
    LxcCli(std::string lxc_binary, std::string storage_pool,
           std::shared_ptr<const net::FreePorts> ports, LxcLimits limits = {});

    MachineInfo launch(const MachineSpec& spec) override;
    MachineInfo info(const std::string& name) override;
    void start(const std::string& name) override;
    void stop(const std::string& name) override;
    void remove(const std::string& name) override;
    void write_file(const std::string& name, const GuestFile& file) override;
    void key_installed(const std::string& name) override;
    void note(const std::string& name, const machines::MachineNotes& notes) override;
    std::vector<OwnedMachine> owned(const MachineOwner& owner) override;
    std::vector<std::string> busy(const std::vector<std::string>& names) override;
    bool reachable(std::chrono::milliseconds limit) override;
    std::string console_log(const std::string& name, std::size_t keep) override;

  private:
    Shell shell_;
    std::string storage_pool_;
    std::shared_ptr<const net::FreePorts> ports_;
    LxcLimits limits_;
};

// The guest shell text of `write_file`: $1 is the path, $2 the mode, standard input the contents.
inline constexpr std::string_view write_file_script =
    R"sh(umask 077 && mkdir -p "$(dirname "$1")" && cat > "$1" && chmod "$2" "$1")sh";

// The configuration key of a machine's pending key (`MachineSpec::pending_key`).
inline constexpr std::string_view pending_key_config = "user.quoravin.pending-key";
// The configuration keys of a machine's notes (`MachineNotes`).
inline constexpr std::string_view requested_state_config = "user.quoravin.requested-state";
inline constexpr std::string_view tags_config = "user.quoravin.tags";
// Throws MachineBusy with the error's text when LXD said another operation holds the machine.
void throw_if_busy(const ClientError& error);
// The argument list of `note`: "config", "set", the name, then "key=value" per given note.
std::vector<std::string> note_args(const std::string& name, const machines::MachineNotes& notes);

// The argument list of `lxc launch`: "launch", the image, the name, "--no-profiles", then "-c"
// and "key=value" for user.managed-by, user.quoravin.owner, user.quoravin.instance, limits.cpu,
// limits.memory, user.quoravin.pending-key (each when given) and user.quoravin.address last. No
// user data is in it.
std::vector<std::string> launch_args(const MachineSpec& spec);
// The document `lxc launch` reads on its standard input: the devices (root disk on the pool,
// proxy "ssh" from 127.0.0.1:`ssh_port` to 127.0.0.1:22) and, when given, the user data under
// "config" as "cloud-init.user-data".
std::string launch_document(const MachineSpec& spec, const std::string& storage_pool,
                            std::uint16_t ssh_port);
// What one element of `lxc list --format json` says of a machine, reported under `name`: state
// Running for the status "Running" exactly, else Stopped; the address is eth0's first global
// inet entry's "address", when that is a text.
MachineInfo machine_info(const nlohmann::json& element, const std::string& name);
// `info` on list output (already trimmed). Throws ClientError "bad lxc list output: …".
MachineInfo parse_info(std::string_view output, const std::string& name);
// `owned` on list output (already trimmed). Throws ClientError "bad lxc list output: …".
std::vector<OwnedMachine> parse_owned(std::string_view output, const MachineOwner& owner);
// `busy` on the output of `lxc query /1.0/operations?recursion=1` (its operations under each
// status): those of `names` that an operation still running or pending names among its
// instances. Throws ClientError "bad lxc operations output: …".
std::vector<std::string> parse_busy(std::string_view output, const std::vector<std::string>& names);
// Why the image cannot be launched, empty when it can: only local images (no remote "x:" in
// it, which would make LXD call an image server) that lxc cannot read as an option.
std::string image_refusal(std::string_view image);

}  // namespace quoravin::clients::lxc
