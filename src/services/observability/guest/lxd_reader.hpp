// LxdGuestReader: the GuestReader of LXD machines. One read lists this installation's machines,
// makes sure the instance's machine is running and of the asked generation, and runs a short
// Python 3 program inside it through `lxc exec` (3 seconds at most, no standard input): the
// file-tail program for a source with a path, the journal program for a journal unit. The
// program's one-line JSON answer becomes the GuestChunk. Keeps no state between reads; shared
// and safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clients/machines.hpp"
#include "services/observability/guest/cursor.hpp"

namespace quoravin::services::observability::guest {

// Run inside the guest as `python3 -c PROGRAM PATH OFFSET IDENTITY LIMIT`.
extern const char* const file_tail_program;
// Run inside the guest as `python3 -c PROGRAM UNIT JOURNAL_CURSOR LIMIT`.
extern const char* const journal_program;

// The arguments of `lxc` for one read of `source` from `cursor`: "exec", the instance, "--",
// "python3", "-c", the program and its arguments. Throws "Guest log collection failure" for a
// source with neither a path nor a journal unit.
std::vector<std::string> read_command(const std::string& instance_id, const GuestSource& source,
                                      const Cursor& cursor, std::uint64_t limit);

// The most standard output one read may print for `limit` data bytes.
std::uint64_t answer_bound(std::uint64_t limit);

// The program's standard output read as the chunk of `generation`. Throws "Guest log collection
// failure" for an output past answer_bound, one that is not exactly one JSON value, or whose
// members are missing or of the wrong type, or data that is not standard base64 or decodes to
// more than `limit` bytes.
GuestChunk parse_answer(std::string_view output, const std::string& generation,
                        std::uint64_t limit);

class LxdGuestReader final : public GuestReader {
  public:
    static constexpr std::chrono::milliseconds time_limit{3000};

    LxdGuestReader(std::string lxc, clients::machines::MachineOwner owner,
                   std::shared_ptr<clients::machines::Machines> machines);

    // Throws "AccessDenied" (403) when no running machine of this installation has a record of
    // the instance and the generation; "Guest log collection failure" for every other fault.
    GuestChunk read(const std::string& instance_id, const std::string& generation,
                    const GuestSource& source, const Cursor& cursor, std::uint64_t limit) override;

  private:
    std::string lxc_;
    clients::machines::MachineOwner owner_;
    std::shared_ptr<clients::machines::Machines> machines_;
};

}  // namespace quoravin::services::observability::guest
