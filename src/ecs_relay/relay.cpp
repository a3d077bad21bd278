#include "ecs_relay/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "clients/net/join.hpp"

namespace quoravin::ecs_relay {

namespace {

constexpr const char* usage =
    "usage: quoravin-ecs-relay --dir DIRECTORY --in PORT... [--out PORT] [--inside ADDRESS]";

clients::net::ConnectionSlots slots(most_connections);

std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

std::uint16_t port_from(const std::string& word) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc() || end != word.data() + word.size() || value == 0 ||
        value > 65535) {
        throw std::invalid_argument("not a port: " + word + "\n" + usage);
    }
    return static_cast<std::uint16_t>(value);
}

// Every connection and its upstream take a descriptor: the soft limit goes up to the hard one.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void write_ready() {
    int fd = ::open("ready.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw failure("cannot write ready");
    bool written = ::write(fd, "ready\n", 6) == 6;
    ::close(fd);
    if (!written || ::rename("ready.tmp", "ready") != 0) throw failure("cannot write ready");
}

int dial_out() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, "out", 4);
    return quoravin::clients::net::dial_unix(address);
}

int dial(const std::string& inside, std::uint16_t port) {
    in_addr address{};
    ::inet_pton(AF_INET, inside.c_str(), &address);
    return quoravin::clients::net::dial_tcp(address, port);
}

// Joins the connection to what `dial` gives (a connected socket, or < 0 to close it).
template <typename Dial>
void carry_to(int connection, Dial dial_upstream) {
    int upstream = dial_upstream();
    if (upstream >= 0) {
        clients::net::join(connection, upstream);
        ::close(upstream);
    }
    ::close(connection);
    slots.give();
}

// Accepts on `listener` for ever; each connection gets a slot and a thread that runs `carry`.
template <typename Carry>
void accept_all(int listener, Carry carry) {
    while (true) {
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // Out of descriptors or memory: the backlog waits a little instead of spinning.
            if (errno != EINTR && errno != ECONNABORTED) ::usleep(10'000);
            continue;
        }
        if (!slots.take()) {
            ::close(connection);
            continue;
        }
        try {
            std::thread(carry, connection).detach();
        } catch (const std::exception&) {
            ::close(connection);
            slots.give();
        }
    }
}

int listen_tcp(const std::string& inside, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, inside.c_str(), &address.sin_addr);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0) {
        throw failure("cannot listen on " + inside + ":" + std::to_string(port));
    }
    return fd;
}

}  // namespace

Settings settings_from(const std::vector<std::string>& words) {
    Settings settings;
    bool ports_given = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if ((word == "--dir" || word == "--inside") && i + 1 < words.size()) {
            (word == "--dir" ? settings.directory : settings.inside) = words[++i];
        } else if (word == "--out") {
            if (i + 1 >= words.size() || settings.out) throw std::invalid_argument(usage);
            settings.out = port_from(words[++i]);
        } else if (word == "--in") {
            ports_given = true;
            while (i + 1 < words.size() && words[i + 1].rfind("--", 0) != 0) {
                settings.ports.push_back(port_from(words[++i]));
            }
        } else {
            throw std::invalid_argument("unknown argument: " + word + "\n" + usage);
        }
    }
    in_addr parsed{};
    if (settings.directory.empty() || !ports_given) throw std::invalid_argument(usage);
    if (::inet_pton(AF_INET, settings.inside.c_str(), &parsed) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + settings.inside + "\n" + usage);
    }
    return settings;
}

std::vector<int> listen_all(const Settings& settings) {
    raise_descriptor_limit();
    // A relative socket name: sun_path holds 108 bytes, the directory's path may be longer.
    if (::chdir(settings.directory.c_str()) != 0)
        throw failure("cannot enter " + settings.directory);
    std::vector<int> listeners;
    ::umask(0177);
    for (auto port : settings.ports) {
        std::string name = "in-" + std::to_string(port);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        ::unlink(name.c_str());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 128) != 0) {
            throw failure("cannot listen on " + name);
        }
        listeners.push_back(fd);
    }
    if (settings.out) listeners.push_back(listen_tcp(settings.inside, *settings.out));
    write_ready();
    return listeners;
}

void serve(int listener, const std::string& inside, std::uint16_t port) {
    accept_all(listener, [inside, port](int connection) {
        carry_to(connection, [&] { return dial(inside, port); });
    });
}

void serve_out(int listener) {
    accept_all(listener, [](int connection) {
        int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        carry_to(connection, dial_out);
    });
}

}  // namespace quoravin::ecs_relay
