/*
 * Runs a host program as a child process, feeds it optional input and gathers its two output
 * streams under one deadline. The run methods all end in `collect`, which filters the environment,
 * spawns the child and drives the pipes from a single poll loop, so that neither side can block
 * the other. `execute` then turns the record into text, raw bytes or an error, while `run_capture`
 * hands it over whatever the status. The state of a run is local to `collect`; the one lasting
 * effect on this process is that SIGPIPE is ignored once a run has had input.
 */
#include "clients/shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "clients/child_process.hpp"
#include "clients/unique_fd.hpp"
#include "models/utf8.hpp"

extern char** environ;

namespace quoravin::clients {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string os_error(int code) { return std::generic_category().message(code); }

// With no arguments the name is empty, so failure texts carry two blanks, as in "/bin/false
// failed: ".
std::string first_of(const std::vector<std::string>& arguments) {
    return arguments.empty() ? std::string() : arguments.front();
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe open_pipe() {
    int ends[2];
    // Close-on-exec is set as the pipe is made, so a child spawned by another thread cannot
    // inherit an end. A stray copy of a write end would hold back the end of file that `collect`
    // waits for.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

bool base_name(std::string_view name) {
    return name == "PATH" || name == "HOME" || name == "TMPDIR" || name == "LANG" ||
           name == "XDG_RUNTIME_DIR" || name.starts_with("LC_");
}

// Writing to a child that has gone must fail with EPIPE, not end this process.
void ignore_broken_pipes() {
    // The static initializer runs once, even with several threads arriving together. The setting
    // holds for the whole process, not just this run.
    static const bool ignored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// "1 seconds" for whole seconds (how every limit but a test's reads), else "250 ms".
std::string describe_limit(std::chrono::milliseconds limit) {
    // 2000 ms reads "2 seconds", while 1500 ms is no whole number of seconds and reads "1500 ms".
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
    return std::to_string(limit.count()) + " ms";
}

}  // namespace

std::string lossy_trimmed(std::string_view bytes) {
    auto text = models::utf8::make_valid(bytes);
    return std::string(models::utf8::trim_white_space(text));
}

std::string Shell::output(const std::string& program, const std::vector<std::string>& arguments,
                          const CommandOutput& record) {
    // A child ended by a signal has no exit code, so it is tested for first and counts as a
    // failure too.
    if (!WIFEXITED(record.status) || WEXITSTATUS(record.status) != 0)
        throw failure(program, arguments, record);
    return lossy_trimmed(record.stdout_bytes);
}

ClientError Shell::failure(const std::string& program, const std::vector<std::string>& arguments,
                           const CommandOutput& record) {
    return ClientError(program + " " + first_of(arguments) +
                       " failed: " + lossy_trimmed(record.stderr_bytes));
}

ClientError Shell::cannot_start(const std::string& program, const std::string& error) {
    return ClientError("cannot start " + program + ": " + error);
}

std::vector<std::string> Shell::child_environment(const std::vector<std::string>& inherited) const {
    std::vector<std::string> out;
    for (const auto& entry : inherited) {
        auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        std::string_view name(entry.data(), equals);
        // Comes before the prefix test, so these names stay out even when the shell's prefix would
        // match them.
        if (name.starts_with("QUORAVIN_")) continue;
        // Every string starts with the empty string, so without the first test an empty prefix
        // would let the whole environment through.
        bool prefixed = !environment_prefix_.empty() && name.starts_with(environment_prefix_);
        if (base_name(name) || prefixed) out.push_back(entry);
    }
    return out;
}

std::vector<std::string> Shell::child_environment() const {
    std::vector<std::string> inherited;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        inherited.emplace_back(*entry);
    return child_environment(inherited);
}

std::string Shell::run(const std::vector<std::string>& arguments) const {
    // No input means standard input from /dev/null. An empty input is different: the child gets a
    // pipe that is closed as soon as the loop first serves it.
    return execute(arguments, std::nullopt);
}

std::string Shell::run_with_input(const std::vector<std::string>& arguments,
                                  std::string_view input) const {
    return execute(arguments, input);
}

std::string Shell::run_tail(const std::vector<std::string>& arguments, std::size_t keep) const {
    return execute(arguments, std::nullopt, keep);
}

CommandOutput Shell::run_capture(const std::vector<std::string>& arguments,
                                 const RunSetting& setting,
                                 std::optional<std::string_view> input) const {
    return collect(arguments, input, std::nullopt, setting);
}

std::string Shell::execute(const std::vector<std::string>& arguments,
                           const std::optional<std::string_view>& input,
                           std::optional<std::size_t> keep) const {
    auto record = collect(arguments, input, keep, RunSetting{});
    // Without `keep` the output is decoded and trimmed by `output`. With it the status is checked
    // here, because the bytes must be returned untouched.
    if (!keep) return output(program_, arguments, record);
    if (!WIFEXITED(record.status) || WEXITSTATUS(record.status) != 0)
        throw failure(program_, arguments, record);
    return std::move(record.stdout_bytes);
}

// Returns a record whatever the exit status; judging it is left to the callers. It throws when the
// child cannot be started, passes the output limit or runs out of time.
CommandOutput Shell::collect(const std::vector<std::string>& arguments,
                             const std::optional<std::string_view>& input,
                             std::optional<std::size_t> keep, const RunSetting& setting) const {
    using child_process::ChildProcess;
    using child_process::Stream;
    Pipe out;
    Pipe err;
    Pipe in;
    std::unique_ptr<ChildProcess> child;
    try {
        out = open_pipe();
        err = open_pipe();
        if (input) {
            ignore_broken_pipes();
            in = open_pipe();
        }
        auto environment = child_environment();
        // A setting's entry takes the place of an inherited one of its name.
        std::erase_if(environment, [&](const std::string& inherited) {
            // The '=' stays part of the name, so an entry "PATH=/x" replaces the inherited PATH
            // but not a variable whose name merely begins with PATH. Inherited entries without '='
            // were already dropped by `child_environment`.
            const auto name = inherited.substr(0, inherited.find('=') + 1);
            return std::any_of(setting.environment.begin(), setting.environment.end(),
                               [&](const std::string& entry) { return entry.starts_with(name); });
        });
        environment.insert(environment.end(), setting.environment.begin(),
                           setting.environment.end());
        child_process::Command command{
            program_,
            arguments,
            std::move(environment),
            setting.directory,
            input ? Stream::to(in.read.get()) : Stream::null(),
            Stream::to(out.write.get()),
            Stream::to(err.write.get()),
            std::nullopt,
            own_session_,
        };
        child = ChildProcess::spawn(command);
    } catch (const std::system_error& error) {
        throw cannot_start(program_, os_error(error.code().value()));
    }
    // The child has its own copies of these ends. If the parent kept the write ends open, its
    // reads would never see end of file, and the loop below would run until the time limit.
    out.write.reset();
    err.write.reset();
    in.read.reset();
    if (input && !in.write) throw ClientError("stdin unavailable");
    // Poll only promises room for some bytes. A blocking write of a large input would stop here
    // while the child, its own output pipe full, waits for this process to read.
    if (in.write) ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);

    // One deadline covers both the loop and the final wait for exit; progress on a pipe does not
    // extend it.
    auto deadline = SteadyClock::now() + time_limit_;
    // The group first: the child, still unreaped, holds its id for the whole group.
    auto kill_child = [&] {
        if (own_session_) child->signal_group(SIGKILL);
        child->signal(SIGKILL);
        // Collects the exit status, so the killed child does not remain as a zombie.
        child->wait();
    };
    // Kills and reaps the child before building the exception, which the caller throws.
    auto timed_out = [&] {
        kill_child();
        return CommandTimedOut(program_ + " " + first_of(arguments) + " timed out after " +
                               describe_limit(time_limit_));
    };
    auto remaining_ms = [&] {
        // Rounds up, so 0.4 ms left counts as 1 and not yet as a timeout; a deadline already past
        // gives 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        return std::max<long long>(left.count(), 0);
    };

    CommandOutput record;
    std::size_t written = 0;
    char buffer[65536];
    try {
        while (out.read || err.read || in.write) {
            auto left = remaining_ms();
            if (left == 0) throw timed_out();
            pollfd fds[3];
            nfds_t count = 0;
            // Closed streams take no slot, so positions shift: once standard output has ended,
            // standard error sits at 0 and input at 1. A value of -1 marks a stream that is not
            // polled.
            int out_at = -1, err_at = -1, in_at = -1;
            if (out.read) {
                out_at = static_cast<int>(count);
                fds[count++] = {out.read.get(), POLLIN, 0};
            }
            if (err.read) {
                err_at = static_cast<int>(count);
                fds[count++] = {err.read.get(), POLLIN, 0};
            }
            if (in.write) {
                in_at = static_cast<int>(count);
                fds[count++] = {in.write.get(), POLLOUT, 0};
            }
            // When this times out no stream has events, so the handlers do nothing and the next
            // turn finds no time left.
            int polled = ::poll(fds, count, static_cast<int>(left));
            if (polled < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category());
            }
            auto drain = [&](int at, UniqueFd& fd, std::string& into) {
                // Any event counts, not just POLLIN: a hang-up can arrive alone, and only a read
                // then reports the end of the stream.
                if (at < 0 || fds[at].revents == 0) return;
                ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
                if (got <= 0) {
                    fd.reset();
                    return;
                }
                into.append(buffer, static_cast<std::size_t>(got));
                // The tail of standard output only: cut once it holds twice what is kept.
                if (keep && &into == &record.stdout_bytes) {
                    // Cutting at twice the tail plus a buffer keeps memory bounded without moving
                    // bytes on every read. For a tail of 7 the text is cut back to 7 once it
                    // passes 14 + 65536 = 65550 bytes.
                    if (into.size() > 2 * *keep + sizeof buffer) into.erase(0, into.size() - *keep);
                    return;
                }
                // Applies to each stream on its own; exactly `output_limit` bytes still pass.
                if (into.size() > output_limit) {
                    kill_child();
                    throw ClientError(program_ + " " + first_of(arguments) + " output exceeds " +
                                      std::to_string(output_limit) + " bytes");
                }
            };
            drain(out_at, out.read, record.stdout_bytes);
            drain(err_at, err.read, record.stderr_bytes);
            if (in_at >= 0 && fds[in_at].revents != 0) {
                ssize_t sent =
                    ::write(in.write.get(), input->data() + written, input->size() - written);
                if (sent < 0 && errno != EINTR && errno != EAGAIN)
                    throw ClientError("cannot write stdin: " + os_error(errno));
                if (sent > 0) written += static_cast<std::size_t>(sent);
                // Closing the pipe is what tells the child its input has ended. A partial write
                // leaves the rest for a later turn.
                if (written == input->size()) in.write.reset();
            }
        }
        // A child may close its outputs and keep running, so the wait for its exit is bounded by
        // what remains of the same deadline.
        auto status = child->wait_for(std::chrono::milliseconds(remaining_ms()));
        if (!status) throw timed_out();
        record.status = *status;
    } catch (const std::system_error& error) {
        throw cannot_start(program_, os_error(error.code().value()));
    }
    // The loop lets the text grow past `keep` between cuts, so the exact length is set here.
    if (keep && record.stdout_bytes.size() > *keep)
        record.stdout_bytes.erase(0, record.stdout_bytes.size() - *keep);
    return record;
}

}  // namespace quoravin::clients
