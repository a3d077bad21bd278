#include "clients/ssh_keygen/ssh_keygen_cli.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "clients/unique_fd.hpp"
#include "models/ec2/white_space.hpp"

namespace quoravin::clients::ssh_keygen {
namespace {

namespace white_space = models::ec2::white_space;

// A key file is a few kilobytes; anything much larger is not one.
constexpr std::size_t file_limit = 1024 * 1024;

std::string os_error(int code) { return std::generic_category().message(code); }

ClientError io_error(const std::filesystem::path& path, int code) {
    return ClientError(path.string() + ": " + os_error(code));
}

// Removes one scratch file; a file that is not there is no failure, any other is a warning.
void remove_scratch(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    spdlog::warn("scratch file {} not removed: {}", path.string(), os_error(errno));
}

// Reads a whole scratch file as text, without following a symbolic link.
std::string read(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw io_error(path, errno);
    std::string text;
    char buffer[8192];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw io_error(path, errno);
        }
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > file_limit) throw io_error(path, EFBIG);
    }
}

// Writes a new scratch file of mode 0600; whatever stood at the path before is unlinked first.
void write_new(const std::filesystem::path& path, std::string_view bytes) {
    remove_scratch(path);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw io_error(path, errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t sent = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (sent < 0) {
            if (errno == EINTR) continue;
            throw io_error(path, errno);
        }
        written += static_cast<std::size_t>(sent);
    }
}

std::filesystem::path with_pub(const std::filesystem::path& path) {
    return std::filesystem::path(path.string() + ".pub");
}

// The directory as it must be: there, a real directory (not a link to one), mode 0700.
void ensure_directory(const std::filesystem::path& directory) {
    std::error_code error;
    if (directory.has_parent_path()) {
        std::filesystem::create_directories(directory.parent_path(), error);
        if (error) throw ClientError(directory.parent_path().string() + ": " + error.message());
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) throw io_error(directory, errno);
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) throw io_error(directory, errno);
    if (S_ISLNK(status.st_mode)) {
        throw ClientError(directory.string() + ": a symbolic link, not a key scratch directory");
    }
    if (!S_ISDIR(status.st_mode)) throw io_error(directory, ENOTDIR);
    if ((status.st_mode & 07777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) {
        throw io_error(directory, errno);
    }
}

// Removes every file of the scratch directory when the call ends, however it ends.
class Scratch {
  public:
    explicit Scratch(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
    ~Scratch() {
        for (const auto& path : paths_) remove_scratch(path);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

  private:
    std::vector<std::filesystem::path> paths_;
};

}  // namespace

std::vector<std::string> generate_args(KeyKind kind, const std::string& path) {
    if (kind == KeyKind::rsa) {
        return {"-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "", "-C", "", "-f", path};
    }
    return {"-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path};
}

std::vector<std::string> fingerprint_args(KeyKind kind, const std::string& path) {
    return {"-l", "-E", kind == KeyKind::rsa ? "md5" : "sha256", "-f", path};
}

std::string parse_fingerprint(std::string_view output) {
    // The words of the output, separated by white space; the second is the fingerprint.
    std::size_t at = 0;
    std::string_view word;
    for (int index = 0; index < 2; ++index) {
        while (at < output.size()) {
            const std::size_t space = white_space::starting_at(output, at);
            if (space == 0) break;
            at += space;
        }
        const std::size_t start = at;
        while (at < output.size() && white_space::starting_at(output, at) == 0) ++at;
        word = output.substr(start, at - start);
    }
    if (word.starts_with("MD5:") && word.size() > 4) return std::string(word.substr(4));
    if (word.starts_with("SHA256:") && word.size() > 7) {
        std::string digest(word.substr(7));
        while (digest.size() % 4 != 0) digest.push_back('=');
        return digest;
    }
    throw ClientError("unexpected ssh-keygen output");
}

void prepare_scratch(const std::filesystem::path& directory) {
    ensure_directory(directory);
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) throw ClientError(directory.string() + ": " + error.message());
    for (const auto& entry : entries) {
        std::error_code removal;
        // Never follows a link: a link is removed, not what it points at.
        std::filesystem::remove_all(entry.path(), removal);
        if (removal) {
            spdlog::warn("scratch file {} not removed: {}", entry.path().string(),
                         removal.message());
        }
    }
}

SshKeygenCli::SshKeygenCli(std::string program, std::filesystem::path directory,
                           std::chrono::seconds time_limit)
    : shell_(std::move(program), {}, time_limit), directory_(std::move(directory)) {
    prepare_scratch(directory_);
}

std::filesystem::path SshKeygenCli::fresh_path() {
    ensure_directory(directory_);
    const std::uint64_t number = counter_.fetch_add(1);
    return directory_ / ("key-" + std::to_string(::getpid()) + "-" + std::to_string(number));
}

KeyMaterial SshKeygenCli::generate(KeyKind kind) {
    const auto path = fresh_path();
    const auto public_path = with_pub(path);
    Scratch scratch({path, public_path});
    // A leftover of an earlier process with this pid would make the tool ask before it
    // overwrites.
    remove_scratch(path);
    remove_scratch(public_path);
    shell_.run(generate_args(kind, path.string()));
    KeyMaterial material;
    material.private_key = read(path);
    material.public_key = std::string(white_space::trim(read(public_path)));
    return material;
}

std::string SshKeygenCli::fingerprint(const std::string& public_key, KeyKind kind) {
    const auto path = fresh_path();
    Scratch scratch({path});
    write_new(path, public_key + "\n");
    return parse_fingerprint(shell_.run(fingerprint_args(kind, path.string())));
}

}  // namespace quoravin::clients::ssh_keygen
