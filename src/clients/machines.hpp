// Machines: the host seam through which EC2 runs its instances as system containers. A
// MachineSpec describes what to launch; MachineInfo is what the host reports back; OwnedMachine
// is a machine of this installation found again after a restart. The interface names no tool;
// implementations are shared by reference counting and safe to call from many threads at once.
// Every operation throws ClientError on failure; a missing machine is a result (`Missing`) only
// for `info`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/client_error.hpp"

namespace quoravin::clients::machines {

// The identity of this server installation on the host (built from the absolute path of its
// data directory), so that two servers never claim each other's machines.
class MachineOwner {
  public:
    explicit MachineOwner(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    bool operator==(const MachineOwner&) const = default;

  private:
    std::string text_;
};

struct MachineSpec {
    // The machine name, used verbatim as the host's instance name.
    std::string name;
    MachineOwner owner{std::string()};
    // The instance record, already serialised as JSON; stored on the machine unchanged.
    std::string record;
    // The local image to launch from.
    std::string image;
    // Cloud-init user data, already decoded.
    std::optional<std::string> user_data;
    std::optional<std::uint32_t> cpus;
    std::optional<std::uint32_t> memory_mib;
    // The private address with its prefix ("10.0.1.4/24"), shown on the machine's eth0.
    std::optional<std::string> address;
    // The public key to install for root, kept on the machine from its creation until
    // `key_installed` clears it: a key whose installation a crash cut short is still known to
    // the next server, which installs it once the machine runs.
    std::optional<std::string> pending_key;
    bool operator==(const MachineSpec&) const = default;
};

enum class MachineState { Running, Stopped, Missing };

struct MachineInfo {
    std::string name;
    // The machine's first global IPv4 address.
    std::optional<std::string> address;
    MachineState state = MachineState::Missing;
    // The launch's public key while its installation is not confirmed (`key_installed`).
    std::optional<std::string> pending_key;
    // Where the host reaches the machine's sshd ("127.0.0.1:40123"), when it says.
    std::optional<std::string> ssh;
    bool operator==(const MachineInfo&) const = default;
};

// What an instance's acknowledged changes leave on its machine beside its launch record, so that
// the next server keeps them: the state last asked for ("running", "stopped" or "terminated"),
// and the tags as last set (a JSON array of {"key","value"}). Absent: as launched.
struct MachineNotes {
    std::optional<std::string> requested_state;
    std::optional<std::string> tags;
    bool operator==(const MachineNotes&) const = default;
};

// The machine is held by another operation of the host (a restart, a stop under way): the same
// call may succeed once that ends.
class MachineBusy : public ClientError {
  public:
    using ClientError::ClientError;
};

struct OwnedMachine {
    MachineInfo info;
    // The instance record JSON exactly as stored on the machine.
    std::string record;
    // The address stored at launch, when there was one.
    std::optional<std::string> address;
    // The notes kept on the machine since its launch.
    MachineNotes notes;
    bool operator==(const OwnedMachine&) const = default;
};

struct GuestFile {
    // Absolute path inside the machine.
    std::string path;
    std::string contents;
    // Octal mode handed to chmod in the guest, such as "600".
    std::string mode;
};

class Machines {
  public:
    virtual ~Machines() = default;

    // Creates and starts the machine and reports it.
    virtual MachineInfo launch(const MachineSpec& spec) = 0;
    virtual MachineInfo info(const std::string& name) = 0;
    virtual void start(const std::string& name) = 0;
    virtual void stop(const std::string& name) = 0;
    virtual void remove(const std::string& name) = 0;
    // Writes the file inside a running machine, creating its parent directories.
    virtual void write_file(const std::string& name, const GuestFile& file) = 0;
    // Forgets the machine's pending key: it is installed.
    virtual void key_installed(const std::string& name) = 0;
    // (remove throws MachineBusy, too, while another operation holds the machine.)
    // Keeps on the machine, running or stopped, each note that `notes` gives, replacing the one
    // kept before; the others stay. Throws MachineBusy while another operation holds it.
    virtual void note(const std::string& name, const MachineNotes& notes) = 0;
    // The machines of `owner`, in the order the host lists them.
    virtual std::vector<OwnedMachine> owned(const MachineOwner& owner) = 0;
    // Those of `names` that an operation of the host holds now: a start, a stop, a restart or a
    // delete still running (one that a killed server left behind goes on without it).
    virtual std::vector<std::string> busy(const std::vector<std::string>& names) = 0;
    // True when the host's machine daemon answers within `limit`; false once the limit has run
    // out, the asking command killed and reaped by then (a limit of 0 gives it one look).
    virtual bool reachable(std::chrono::milliseconds limit) = 0;
    // The last `keep` bytes of the machine's console log, exactly as written.
    virtual std::string console_log(const std::string& name, std::size_t keep) = 0;
};

}  // namespace quoravin::clients::machines
