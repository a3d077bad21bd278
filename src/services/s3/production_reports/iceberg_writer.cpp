// One run of the Iceberg projection writer and the dependency probe (iceberg_writer.hpp).
#include "services/s3/production_reports/iceberg_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "clients/child_process.hpp"
#include "clients/unique_fd.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::s3::production_reports {

namespace {

using clients::UniqueFd;
using clients::child_process::ChildProcess;
using clients::child_process::Command;
using clients::child_process::Stream;

// The longest single wait, so that the loops below look at their deadline again at short
// intervals.
constexpr std::chrono::milliseconds kWriterPoll(20);
constexpr std::string_view kProbeProgram =
    "import pyarrow; import pyiceberg; from pyiceberg.catalog.sql import SqlCatalog";

AwsError writer_failure(std::string message) {
    return AwsError("InternalFailure", std::move(message), 500);
}

// The result file: removed when the run ends, whichever way.
class ResultFile {
  public:
    explicit ResultFile(const std::filesystem::path& work_dir)
        : path_(work_dir / ("projection-" + ids::RandomIds().uuid() + ".json")) {
        // Exclusive creation fails on a name that already exists, symbolic links included, and the
        // mode limits the file to its owner. If opening fails the constructor throws, so the
        // destructor does not run and no file of that name is unlinked.
        fd_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              S_IRUSR | S_IWUSR));
        if (!fd_) throw writer_failure("Cannot create projection output");
    }
    ~ResultFile() { ::unlink(path_.c_str()); }
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    int fd() const { return fd_.get(); }
    // At most `most` bytes from the start; none on a read failure.
    std::optional<std::string> read(std::size_t most) const {
        std::string text(most, '\0');
        std::size_t got = 0;
        while (got < most) {
            // Reads by explicit offset, because the child writes through the same open file and
            // leaves its shared position at the end of its output. Short reads are continued until
            // the limit or the end of the file.
            const auto n =
                ::pread(fd_.get(), text.data() + got, most - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        return text;
    }

  private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

// Kills the child's whole group and reaps it.
void kill_run(ChildProcess& child) {
    child.signal_group(SIGKILL);
    child.signal(SIGKILL);
    // Waiting comes last, so that the killed child does not remain as a zombie.
    child.wait();
}

// Writes the whole job into `socket` while the deadline allows; false on a failure.
bool send_job(int socket, const std::string& job, std::chrono::steady_clock::time_point deadline,
              bool& timed_out) {
    std::size_t sent = 0;
    while (sent < job.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so 0.9 ms left counts as none.
        if (left.count() <= 0) {
            timed_out = true;
            return false;
        }
        pollfd ready{socket, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min(left, kWriterPoll).count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return false;
        if (polled == 0) continue;
        // Without MSG_NOSIGNAL a writer that closed its end would raise SIGPIPE in this process.
        // MSG_DONTWAIT keeps a large job from blocking past the deadline: the socket takes what
        // fits and the loop sends the rest.
        const auto n =
            ::send(socket, job.data() + sent, job.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // A writer that closed its input without reading all of it is judged by its exit and
        // result, as one that read it.
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return true;
        if (n < 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    // Closing the sending side gives the writer end of file on its input. ENOTCONN means the peer
    // has already gone, which is again left to its exit status.
    return ::shutdown(socket, SHUT_WR) == 0 || errno == ENOTCONN;
}

}  // namespace

std::string writer_job(const nlohmann::json& job) {
    try {
        // Dumping throws on strings that are not valid UTF-8; the caller sees a service error and
        // no JSON exception.
        return job.dump();
    } catch (const nlohmann::json::exception&) {
        throw writer_failure("Cannot encode projection input");
    }
}

std::string read_result(std::string_view text) {
    // Oversized or unparsable text is an internal failure, whereas well-formed JSON of the wrong
    // shape is a denial: "[]" and {"metadataLocation":1} both give the 403.
    if (text.size() > most_result_bytes) throw writer_failure("Invalid projection result");
    const auto read = models::json::parse_if(text);
    if (!read) throw writer_failure("Invalid projection result");
    const auto& result = *read;
    if (!result.is_object()) {
        throw AwsError("AccessDenied", "Reporting worker capability denied", 403);
    }
    const auto found = result.find("metadataLocation");
    if (found == result.end() || !found->is_string()) {
        throw AwsError("AccessDenied", "Reporting worker capability denied", 403);
    }
    return found->get<std::string>();
}

std::string run_writer(const WriterRun& run, std::string_view program, const std::string& job) {
    // Tested before any file, socket or process exists, so a refusal leaves nothing to undo.
    if (job.size() > most_job_bytes) {
        throw AwsError("NotImplemented", "Projection input exceeds 16 MiB", 501);
    }
    // Lives for the whole function, so each throw below also removes the file.
    ResultFile result(run.work_dir);
    int ends[2];
    // A socket pair serves as the child's input because send and its flags do not work on a pipe.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw writer_failure("Cannot start Iceberg writer");
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    Command command;
    command.program = run.python.string();
    command.arguments = {"-c", std::string(program)};
    command.input = Stream::to(theirs.get());
    command.output = Stream::to(result.fd());
    command.error = Stream::null();
    // The writer leads its own session and process group, which lets a kill reach the processes it
    // started as well.
    command.new_session = true;
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(command);
    } catch (const std::system_error&) {
        throw writer_failure("Cannot start Iceberg writer");
    }
    // The parent must drop its copy of the child's end; while it stayed open, a writer that exited
    // would not show up as a closed peer and sending would go on until the deadline.
    theirs.reset();
    // One deadline covers sending and waiting together: with a limit of 10 s, a job that takes 4 s
    // to send leaves 6 s for the run.
    const auto deadline = std::chrono::steady_clock::now() + run.limit;
    bool timed_out = false;
    if (!send_job(ours.get(), job, deadline, timed_out)) {
        kill_run(*child);
        throw writer_failure(timed_out ? "Iceberg projection timed out"
                                       : "Iceberg writer input failed");
    }
    ours.reset();
    std::optional<int> status;
    while (!status) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill_run(*child);
            throw writer_failure("Iceberg projection timed out");
        }
        try {
            // Waits for at most one slice and yields no status while the writer is still running.
            status = child->wait_for(std::min(left, kWriterPoll));
        } catch (const std::system_error&) {
            kill_run(*child);
            throw writer_failure("Iceberg projection timed out");
        }
    }
    // One byte more than allowed is requested, so that an oversized result is seen as such and not
    // silently cut to the limit.
    const auto text = result.read(most_result_bytes + 1);
    // Output counts only after a normal exit with status 0; a writer ended by a signal has failed
    // even if it wrote a complete result.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        throw writer_failure("Iceberg projection failed");
    }
    if (!text) throw writer_failure("Cannot read projection result");
    return read_result(*text);
}

// Starts the interpreter on the imports alone and takes exit status 0 as proof that they load. An
// interpreter that cannot be started is a configuration error and throws; a failed import or a
// timeout just gives false.
bool probe_dependencies(const std::filesystem::path& python, std::chrono::milliseconds limit) {
    Command command;
    command.program = python.string();
    command.arguments = {"-c", std::string(kProbeProgram)};
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(command);
    } catch (const std::system_error&) {
        throw AwsError("InvalidConfiguration", "Cannot start trusted Iceberg provider", 400);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        std::optional<int> status;
        try {
            status = child->wait_for(kWriterPoll);
        } catch (const std::system_error&) {
            kill_run(*child);
            return false;
        }
        // The status is looked at before the deadline, so a probe that finishes during its last
        // slice still counts, and even a zero limit allows one wait.
        if (status) return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_run(*child);
            return false;
        }
    }
}

}  // namespace quoravin::services::s3::production_reports
