#include "lambda_runtime/peers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "models/hex_digit.hpp"

namespace quoravin::lambda_runtime {
namespace {

// An address as the IPv6 tables write it (an IPv4 one mapped into ::ffff:0:0/96) and a port.
struct Endpoint {
    std::array<unsigned char, 16> address{};
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

std::array<unsigned char, 16> mapped(const in_addr& four) {
    std::array<unsigned char, 16> address{};
    address[10] = 0xff;
    address[11] = 0xff;
    std::memcpy(address.data() + 12, &four, 4);
    return address;
}

std::optional<Endpoint> endpoint_of(const sockaddr_storage& storage) {
    Endpoint endpoint;
    if (storage.ss_family == AF_INET) {
        const auto& four = reinterpret_cast<const sockaddr_in&>(storage);
        endpoint.address = mapped(four.sin_addr);
        endpoint.port = ntohs(four.sin_port);
        return endpoint;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& six = reinterpret_cast<const sockaddr_in6&>(storage);
        std::memcpy(endpoint.address.data(), &six.sin6_addr, 16);
        endpoint.port = ntohs(six.sin6_port);
        return endpoint;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> hex_word(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = models::hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// "0100007F:1F90" (tcp) or 32 digits and a port (tcp6): the kernel prints each 32-bit word of
// the address as it lies in memory, so copying the words back gives the address's bytes.
std::optional<Endpoint> parse_endpoint(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto address = text.substr(0, colon);
    const auto port = hex_word(text.substr(colon + 1));
    if (!port || *port > 0xffff || (address.size() != 8 && address.size() != 32))
        return std::nullopt;
    Endpoint endpoint;
    endpoint.port = static_cast<std::uint16_t>(*port);
    if (address.size() == 8) {
        const auto word = hex_word(address);
        if (!word) return std::nullopt;
        in_addr four{};
        std::memcpy(&four, &*word, 4);
        endpoint.address = mapped(four);
        return endpoint;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const auto word = hex_word(address.substr(i * 8, 8));
        if (!word) return std::nullopt;
        std::memcpy(endpoint.address.data() + i * 4, &*word, 4);
    }
    return endpoint;
}

// The whole file, read in large pieces: the kernel writes its tables a piece per read, and a
// table that changes between two reads can shift an entry out of both.
std::optional<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::string chunk(1 << 20, '\0');
    while (true) {
        ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ::close(fd);
            if (got < 0) return std::nullopt;
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        const auto end = line.find(' ', at);
        const auto stop = end == std::string_view::npos ? line.size() : end;
        if (stop > at) fields.push_back(line.substr(at, stop - at));
        at = stop;
    }
    return fields;
}

// The inode of the table's entry whose local end is `local` and remote end `remote`.
std::optional<unsigned long> inode_in(const std::string& table, const Endpoint& local,
                                      const Endpoint& remote) {
    const auto text = read_file(table);
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    bool header = true;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const auto line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        if (std::exchange(header, false)) continue;
        // sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode
        const auto fields = fields_of(line);
        if (fields.size() < 10) continue;
        if (parse_endpoint(fields[1]) != local || parse_endpoint(fields[2]) != remote) continue;
        char* end = nullptr;
        const std::string inode(fields[9]);
        const unsigned long value = std::strtoul(inode.c_str(), &end, 10);
        // 0: a socket no process holds any more.
        if (*end == '\0' && value != 0) return value;
    }
    return std::nullopt;
}

bool all_digits(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

// Whether an entry of the directory `path` (below the directory `parent`) passes `test`, which
// gets the directory's descriptor and the entry's name. A directory that cannot be read has none.
bool any_entry(int parent, const char* path, const std::function<bool(int, const char*)>& test) {
    int fd = ::openat(parent, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        found = test(fd, entry->d_name);
    }
    ::closedir(listing);
    return found;
}

}  // namespace

std::optional<unsigned long> peer_socket(int connection, const std::string& proc) {
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t our_length = sizeof ours;
    socklen_t their_length = sizeof theirs;
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ours), &our_length) != 0 ||
        ::getpeername(connection, reinterpret_cast<sockaddr*>(&theirs), &their_length) != 0) {
        return std::nullopt;
    }
    const auto local = endpoint_of(ours);
    const auto peer = endpoint_of(theirs);
    if (!local || !peer) return std::nullopt;
    // Seen from the peer: its end is the local one.
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        if (auto inode = inode_in(proc + table, *peer, *local)) return inode;
    }
    return std::nullopt;
}

bool held_by_visible_process(unsigned long inode, const std::string& proc) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    auto is_wanted = [&](int fds, const char* name) {
        char target[64];
        const ssize_t length = ::readlinkat(fds, name, target, sizeof target);
        return length == static_cast<ssize_t>(wanted.size()) &&
               std::string_view(target, static_cast<std::size_t>(length)) == wanted;
    };
    return any_entry(AT_FDCWD, proc.c_str(), [&](int root, const char* name) {
        return all_digits(name) && any_entry(root, (std::string(name) + "/fd").c_str(), is_wanted);
    });
}

bool peer_is_visible(int connection, const std::string& proc) {
    // The tables are read as the kernel writes them at that moment: an entry missed while they
    // changed is looked for again before the peer is refused.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto inode = peer_socket(connection, proc))
            return held_by_visible_process(*inode, proc);
    }
    return false;
}

}  // namespace quoravin::lambda_runtime
