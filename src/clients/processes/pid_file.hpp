// PidFile: the record of which server owns a data directory, one line "<pid> <start time>\n".
// DiskPidFile keeps it in one file; its creation is exclusive, so of two claimants exactly one
// wins. Stateless apart from its path: safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/process/process.hpp"

namespace quoravin::clients::processes {

using models::process::ProcessIdentity;

// Failures are thrown as quoravin::clients::ClientError with the texts below.
class PidFile {
public:
    virtual ~PidFile() = default;
    // The recorded identity, or none when there is no file. A malformed file fails with
    // "<path> does not hold a pid and start time: \"<content>\"".
    virtual std::optional<ProcessIdentity> read() const = 0;
    // Creates the file with the identity: true, or false when a file already exists.
    virtual bool claim(const ProcessIdentity& identity) const = 0;
    // Deletes the file; a missing file is a failure too.
    virtual void remove() const = 0;
    // The path as text, as configured (relative or absolute).
    virtual std::string location() const = 0;
};

class DiskPidFile final : public PidFile {
public:
    explicit DiskPidFile(std::string path);
    std::optional<ProcessIdentity> read() const override;
    bool claim(const ProcessIdentity& identity) const override;
    void remove() const override;
    std::string location() const override;

private:
    std::string path_;
};

// Parses the content of a pid file: trimmed of white space, then "<u32> <u64>" (a leading "+"
// allowed on each number). None for anything else.
std::optional<ProcessIdentity> parse_pid_record(std::string_view content);

// The content in double quotes, with backslash escapes for quotes, backslashes and control
// characters, as error texts show it.
std::string quoted(std::string_view content);

using PidFileHandle = std::shared_ptr<const PidFile>;

}  // namespace quoravin::clients::processes
