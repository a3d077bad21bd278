// Shell: runs one host program with an argument vector (never a command interpreter) and yields
// its standard output as trimmed text, or a ClientError with the failure texts every host adapter
// shares. Each run has a time limit, after which the child is killed and reaped. Immutable and
// cheap to copy; any number of runs may be in flight from any threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/client_error.hpp"

namespace quoravin::clients {

// What a finished child left: its wait status and both output streams, complete.
struct CommandOutput {
    int status = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// What one run adds to the shell's settings: a working directory and environment entries
// ("NAME=value") beyond the shell's own; an entry replaces an inherited one of its name.
struct RunSetting {
    std::optional<std::string> directory;
    std::vector<std::string> environment;
};

class Shell {
  public:
    static constexpr std::size_t output_limit = 64 * 1024 * 1024;
    static constexpr std::chrono::milliseconds default_time_limit{120'000};

    // `environment_prefix` names the extra variables of this process that the child may see
    // (for docker, "DOCKER_"); empty passes none beyond the base set. Nothing else reaches a
    // child's environment: a value meant for a workload travels on its standard input instead.
    explicit Shell(std::string program, std::string environment_prefix = {},
                   std::chrono::milliseconds time_limit = default_time_limit)
        : program_(std::move(program)),
          environment_prefix_(std::move(environment_prefix)),
          time_limit_(time_limit) {}

    const std::string& program() const { return program_; }
    std::chrono::milliseconds time_limit() const { return time_limit_; }
    // The same program and environment with another time limit.
    Shell with_time_limit(std::chrono::milliseconds time_limit) const {
        Shell out(program_, environment_prefix_, time_limit);
        out.own_session_ = own_session_;
        return out;
    }
    // The same with every child started in a session of its own (no controlling terminal to
    // prompt on) and, at the time limit, its whole process group killed.
    Shell with_own_session() const {
        Shell out = *this;
        out.own_session_ = true;
        return out;
    }
    bool own_session() const { return own_session_; }

    // Runs the program with standard input from /dev/null. Throws ClientError.
    std::string run(const std::vector<std::string>& arguments) const;
    // The same with `input` written to the child's standard input, which is then closed.
    std::string run_with_input(const std::vector<std::string>& arguments,
                               std::string_view input) const;
    // Runs the program as `run` does and yields the last `keep` bytes of its standard output
    // exactly as written (not decoded, not trimmed). Only that tail is kept, so the output may
    // be of any length; standard error is bounded as for `run`.
    std::string run_tail(const std::vector<std::string>& arguments, std::size_t keep) const;
    // Runs the program as `run` does, with `setting` added (and `input` on its standard input, as
    // `run_with_input` writes it, when given), and yields what it left whatever its status, both
    // outputs complete and raw. Throws ClientError only when it cannot be started or its output
    // passes output_limit, and CommandTimedOut at the time limit.
    CommandOutput run_capture(const std::vector<std::string>& arguments, const RunSetting& setting,
                              std::optional<std::string_view> input = std::nullopt) const;

    // A finished command's result: the trimmed standard output on success, else `failure`.
    static std::string output(const std::string& program, const std::vector<std::string>& arguments,
                              const CommandOutput& record);
    static ClientError failure(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const CommandOutput& record);
    static ClientError cannot_start(const std::string& program, const std::string& error);

    // The environment a child of this shell starts with: the entries of `inherited` with a base
    // name (PATH, HOME, TMPDIR, LANG, LC_*, XDG_RUNTIME_DIR) or the prefix, never a QUORAVIN_*
    // name. Entries are "NAME=value".
    std::vector<std::string> child_environment(const std::vector<std::string>& inherited) const;
    // `child_environment` of this process's own environment.
    std::vector<std::string> child_environment() const;

  private:
    // With `keep`, standard output is cut to its last `keep` bytes and returned raw.
    std::string execute(const std::vector<std::string>& arguments,
                        const std::optional<std::string_view>& input,
                        std::optional<std::size_t> keep = std::nullopt) const;
    // Starts the child and drains it to its end; `keep` as for `execute`.
    CommandOutput collect(const std::vector<std::string>& arguments,
                          const std::optional<std::string_view>& input,
                          std::optional<std::size_t> keep, const RunSetting& setting) const;

    std::string program_;
    std::string environment_prefix_;
    std::chrono::milliseconds time_limit_;
    bool own_session_ = false;
};

// `bytes` decoded as UTF-8 (ill-formed sequences become U+FFFD) without leading and trailing
// Unicode white space: how every host tool's output is read.
std::string lossy_trimmed(std::string_view bytes);

}  // namespace quoravin::clients
