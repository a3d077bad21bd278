// What the tests of the ECS task relay and the server's task ports share: a loopback echo server
// that answers each connection only once its input has ended (so an answer proves that the
// half-close came through), the relay program run as a child, and blocking client helpers with
// deadlines. Each object is owned by one test; the echo server serves on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clients/child_process.hpp"
#include "clients/unique_fd.hpp"

namespace quoravin::test_support {

using namespace std::chrono_literals;

// Lets this process hold as many descriptors as its hard limit allows.
inline void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Listens on 127.0.0.1 (a free port), or on a Unix socket; answers `prefix` + all it read once a
// connection's input ends, then closes it.
class LoopbackEcho {
  public:
    explicit LoopbackEcho(std::string prefix = "echo:") : prefix_(std::move(prefix)) {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.get(), 1024) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("echo server cannot listen");
        }
        port_ = ntohs(address.sin_port);
        start();
    }
    // On the Unix socket `name` in `directory` (of any path length); port() is 0.
    LoopbackEcho(const std::filesystem::path& directory, const std::string& name,
                 std::string prefix = "echo:")
        : prefix_(std::move(prefix)) {
        clients::UniqueFd handle(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::string path = "/proc/self/fd/" + std::to_string(handle.get()) + "/" + name;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!handle ||
            ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 1024) != 0) {
            throw std::runtime_error("echo server cannot listen on " + name);
        }
        start();
    }
    LoopbackEcho(const LoopbackEcho&) = delete;
    LoopbackEcho& operator=(const LoopbackEcho&) = delete;
    ~LoopbackEcho() {
        char one = 1;
        [[maybe_unused]] auto wrote = ::write(wake_write_.get(), &one, 1);
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    // Connections accepted so far.
    std::size_t accepted() const { return accepted_.load(); }

  private:
    void start() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        wake_read_.reset(ends[0]);
        wake_write_.reset(ends[1]);
        thread_ = std::thread([this] { serve(); });
    }

    void serve() {
        std::map<int, std::string> open;  // connection → what it sent so far
        while (true) {
            std::vector<pollfd> polled{{wake_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
            for (const auto& entry : open) polled.push_back({entry.first, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), -1) < 0) continue;
            if (polled[0].revents != 0) break;
            if (polled[1].revents & POLLIN) {
                int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    open[fd];
                    ++accepted_;
                }
            }
            for (std::size_t i = 2; i < polled.size(); ++i) {
                if (polled[i].revents == 0) continue;
                int fd = polled[i].fd;
                char chunk[65536];
                ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got > 0) {
                    open[fd].append(chunk, static_cast<std::size_t>(got));
                    continue;
                }
                std::string answer = prefix_ + open[fd];
                for (std::size_t sent = 0; got == 0 && sent < answer.size();) {
                    ssize_t wrote =
                        ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                    if (wrote <= 0) break;
                    sent += static_cast<std::size_t>(wrote);
                }
                ::close(fd);
                open.erase(fd);
            }
        }
        for (const auto& entry : open) ::close(entry.first);
    }

    std::string prefix_;
    clients::UniqueFd listener_;
    clients::UniqueFd wake_read_;
    clients::UniqueFd wake_write_;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> accepted_{0};
    std::thread thread_;
};

// A TCP connection to address:port (127.0.0.1 by default); invalid when refused.
inline clients::UniqueFd connect_loopback(std::uint16_t port, const char* at = "127.0.0.1") {
    clients::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, at, &address.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
    return fd;
}

// A connection to the Unix socket `name` in `directory`, whatever the directory's path length;
// invalid when refused.
inline clients::UniqueFd connect_in(const std::filesystem::path& directory,
                                    const std::string& name) {
    clients::UniqueFd handle(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string path = "/proc/self/fd/" + std::to_string(handle.get()) + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    clients::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
    return fd;
}

// Everything the peer sends until it ends its output; none when that takes longer than `limit`.
inline std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit = 10s) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd polled{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return got;
        got.append(chunk, static_cast<std::size_t>(n));
    }
}

// Sends `bytes`, ends this side's output and reads the answer to its end.
inline std::optional<std::string> exchange(int fd, const std::string& bytes) {
    // The answer is read while sending, so that a large exchange cannot stall on full buffers.
    std::thread sender([fd, &bytes] {
        for (std::size_t sent = 0; sent < bytes.size();) {
            ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) break;
            sent += static_cast<std::size_t>(wrote);
        }
        ::shutdown(fd, SHUT_WR);
    });
    auto answer = read_to_end(fd);
    sender.join();
    return answer;
}

// The relay program (`program`, the built one) run as a child, its error output kept in a file.
class RelayProgram {
  public:
    RelayProgram(const std::string& program, const std::filesystem::path& errors,
                 const std::vector<std::string>& arguments) {
        errors_.reset(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        clients::child_process::Command command;
        command.program = program;
        command.arguments = arguments;
        command.error = clients::child_process::Stream::to(errors_.get());
        child_ = clients::child_process::ChildProcess::spawn(command);
    }

    clients::child_process::ChildProcess& child() { return *child_; }

  private:
    clients::UniqueFd errors_;
    std::unique_ptr<clients::child_process::ChildProcess> child_;
};

// A directory path of at least `length` bytes below `base`, made.
inline std::filesystem::path long_directory(const std::filesystem::path& base, std::size_t length) {
    auto path = base;
    while (path.string().size() < length) path /= std::string(40, 'd');
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace quoravin::test_support
