// LxcTerminals: the Terminals implementation that runs `lxc exec NAME -t … -- bash -l` on the
// secondary side of a fresh host pseudo-terminal. PtyInput and PtyOutput are the two halves of
// its primary side, each over its own descriptor, so the terminal closes when the last half
// goes. The exec command belongs to the PtyOutput: destroying it hangs the command up (SIGHUP),
// kills it (SIGKILL) if it still runs a second later, and reaps it.
//
// The child's environment is the lxc client's filtered one (the base set and LXD_*), never this
// process's own, which holds keys of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/child_process.hpp"
#include "clients/terminals/terminals.hpp"
#include "clients/unique_fd.hpp"

namespace quoravin::clients::terminals {

// How long a hung-up exec command has to end before it is killed.
inline constexpr std::chrono::milliseconds hang_up_grace{1000};

// "terminal {operation} failed: {error}"
ClientError pty_error(std::string_view operation, int error);

// The exec command's arguments after the lxc program path.
std::vector<std::string> exec_arguments(const std::string& machine);

class PtyInput final : public TerminalInput {
  public:
    explicit PtyInput(UniqueFd primary) : primary_(std::move(primary)) {}
    void write(std::string_view bytes) override;
    void resize(std::uint16_t cols, std::uint16_t rows) override;

  private:
    UniqueFd primary_;
};

class PtyOutput final : public TerminalOutput {
  public:
    PtyOutput(UniqueFd primary, std::unique_ptr<child_process::ChildProcess> child)
        : primary_(std::move(primary)), child_(std::move(child)) {}
    PtyOutput(const PtyOutput&) = delete;
    PtyOutput& operator=(const PtyOutput&) = delete;
    ~PtyOutput() override;

    std::optional<std::string> read() override;
    int descriptor() const override { return primary_.get(); }
    // The exec command's process id (for watching it from outside).
    pid_t child_pid() const { return child_->pid(); }

  private:
    UniqueFd primary_;
    std::unique_ptr<child_process::ChildProcess> child_;
};

class LxcTerminals final : public Terminals {
  public:
    explicit LxcTerminals(std::string lxc_binary) : lxc_binary_(std::move(lxc_binary)) {}
    TerminalSession open(const std::string& machine, std::uint16_t cols,
                         std::uint16_t rows) override;

  private:
    std::string lxc_binary_;
};

}  // namespace quoravin::clients::terminals
