// LaunchJournal: the launches the server has answered whose machine the host may not hold yet.
// A RunInstances answer comes before its machine is made (a job makes it later), and the ledger
// lives in memory, so each launch is written here, synced, before its answer and removed once
// its machine holds the record (or the launch failed for good): a server killed in between still
// knows the instance and makes its machine. One file per machine in a directory the server owns,
// "NAME.launch" (mode 0600): the MachineSpec as one JSON line, then its CRC-32C as eight hex
// digits and a newline, so that a damaged file is refused rather than read as another launch.
// A change answered while the machine is still to be made (tags, a termination) is kept with
// the launch as its notes (`MachineNotes`), which the machine takes over once made.
// Stateless beyond the directory; safe to share between threads (one writer per name).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clients/client_error.hpp"
#include "clients/machines.hpp"

namespace quoravin::clients::launches {

// The file's contents for a launch's machine description and notes, and the description read
// back from such contents; parse_launch throws ClientError "damaged launch record: " and the fault
// for contents that are not exactly what serialized_launch writes for some description.
std::string serialized_launch(const machines::MachineSpec& spec,
                              const machines::MachineNotes& notes = {});
// The notes go to `notes` when given.
machines::MachineSpec parse_launch(std::string_view contents,
                                   machines::MachineNotes* notes = nullptr);

class LaunchJournal {
  public:
    // The directory is made (0700) when missing; nothing else is touched.
    explicit LaunchJournal(std::filesystem::path directory);

    // Writes the launch of `spec` durably (a temporary file synced, renamed, the directory
    // synced); throws ClientError naming the file on any failure, leaving no file of the name.
    void keep(const machines::MachineSpec& spec, const machines::MachineNotes& notes = {}) const;
    // Adds each note `notes` gives to the kept launch of machine `name`, as keep writes it; false
    // (nothing written) when no launch of the name is kept. Throws ClientError naming the file
    // when it cannot be read or written.
    bool note(const std::string& name, const machines::MachineNotes& notes) const;
    // Forgets the launch of machine `name` (none: nothing); throws ClientError naming the file.
    void done(const std::string& name) const;

    // A kept launch: its file and its spec, or why the file does not read.
    struct Entry {
        std::filesystem::path file;
        std::variant<machines::MachineSpec, ClientError> launch;
        machines::MachineNotes notes;
    };
    // Every kept launch by name; throws ClientError when the directory cannot be listed.
    // Temporary files a kill left are removed.
    std::vector<Entry> entries() const;

    const std::filesystem::path& directory() const { return directory_; }

  private:
    std::filesystem::path file_of(const std::string& name) const;
    // The file's launch and notes, or why it does not read.
    Entry read(const std::filesystem::path& file) const;

    std::filesystem::path directory_;
};

}  // namespace quoravin::clients::launches
