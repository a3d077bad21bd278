#include "clients/processes/processes.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "clients/client_error.hpp"
#include "clients/unique_fd.hpp"
#include "models/aws/text.hpp"

namespace quoravin::clients::processes {
namespace {

// /proc files are small; this bounds a read of one however it was named.
constexpr std::size_t max_proc_file_bytes = 64 * 1024;

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(max_proc_file_bytes, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.bad()) return std::nullopt;
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

}  // namespace

std::optional<std::uint64_t> start_time_from_stat(std::string_view stat) {
    // The command name in parentheses may itself hold ")" and spaces: fields start after the
    // last ")".
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    auto rest = stat.substr(close + 1);
    std::size_t i = 0;
    while (i < rest.size() && fields.size() < 20) {
        while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
        auto start = i;
        while (i < rest.size() && !std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
        if (i > start) fields.push_back(rest.substr(start, i - start));
    }
    if (fields.size() < 20 || fields[0] == "Z") return std::nullopt;
    auto field = fields[19];
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

HostProcesses::HostProcesses(std::string proc_root) : proc_root_(std::move(proc_root)) {}

std::optional<ProcessIdentity> HostProcesses::identity(ProcessId pid) const {
    auto own = read_small_file(proc_root_ + "/self/comm");
    auto theirs = read_small_file(fmt::format("{}/{}/comm", proc_root_, pid));
    if (!own || !theirs || models::aws::trim(*own) != models::aws::trim(*theirs))
        return std::nullopt;
    auto stat = read_small_file(fmt::format("{}/{}/stat", proc_root_, pid));
    if (!stat) return std::nullopt;
    auto start_time = start_time_from_stat(*stat);
    if (!start_time) return std::nullopt;
    return ProcessIdentity{pid, *start_time};
}

void HostProcesses::terminate(const ProcessIdentity& process) const {
    // Hold the process by a pidfd first and check its identity after: a signal sent through the
    // pidfd cannot reach a process that took over the id in between.
    auto pid = static_cast<pid_t>(process.pid);
    clients::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) {
        if (errno == ESRCH) return;
        if (errno != ENOSYS)
            throw ClientError(fmt::format("cannot signal pid {}: {}", process.pid,
                                          std::generic_category().message(errno)));
    }
    if (identity(process.pid) != process) return;  // gone, or now another process
    int sent = pidfd.get() >= 0
                   ? static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM,
                                                nullptr, 0))
                   : ::kill(pid, SIGTERM);
    if (sent != 0 && errno != ESRCH)
        throw ClientError(fmt::format("cannot signal pid {}: {}", process.pid,
                                      std::generic_category().message(errno)));
}

}  // namespace quoravin::clients::processes
