/*
 * Checks the lookup that goes from an accepted connection to the peer's socket inode, and from
 * there to a process holding it. The tests open a real loopback connection within this process and
 * compare the answers with what `fstat` reports. The first uses the real /proc; the others build a
 * small directory tree in its place, so that the processes and table entries can be chosen. The
 * addresses still come from the live connection, so even handwritten tables must contain its
 * actual ports.
 */
#include "lambda_runtime/peers.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "lambda_runtime/connection.hpp"
#include "test_support/ci.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::lambda_runtime {
namespace {

namespace fs = std::filesystem;

// Closes its descriptor at the end of the scope; -1 means that there is nothing to close.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// For a socket, `st_ino` is the number that the kernel's TCP tables list and that /proc shows as
// `socket:[number]`, so it serves as the expected value.
unsigned long inode_of(int fd) {
    struct stat status {};
    EXPECT_EQ(::fstat(fd, &status), 0);
    return status.st_ino;
}

// A connection of this process to itself over loopback: the client end, of `family`, connects
// to an IPv4 listener (an IPv6 client through the address ::ffff:127.0.0.1).
struct Loopback {
    Descriptor listener, client, accepted;

    // One thread can play both ends, because the kernel completes the handshake from the
    // listener's backlog before `accept4` is called. Call it once per object: a second call would
    // overwrite open descriptors without closing them.
    bool open(int family) {
        listener.fd = listen_on("127.0.0.1:0");
        client.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client.fd < 0) return false;
        int connected = -1;
        if (family == AF_INET) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port_of(listener.fd));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connected = ::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        } else {
            // The client's socket is then listed in tcp6 with mapped addresses, while the accepted
            // end is listed in tcp. This covers a connection whose two ends are in different
            // tables.
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port_of(listener.fd));
            ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
            connected = ::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        if (connected != 0) return false;
        accepted.fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        return accepted.fd >= 0;
    }
};

TEST(Peers, FindsThePeersSocketInTheKernelsTables) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4 client" : "IPv6 client");
        Loopback loopback;
        if (!loopback.open(family)) {
            // Only the IPv6 client may be unavailable; a failed IPv4 connection fails the test.
            ASSERT_EQ(family, AF_INET6) << "no loopback connection";
            // CI's machines have IPv6 loopback: there its absence is a fault, not a skip.
            if (test_support::in_ci()) FAIL() << "no IPv6 socket reaches ::ffff:127.0.0.1";
            GTEST_SKIP() << "no IPv6 socket reaches ::ffff:127.0.0.1 here";
        }
        // The client's socket, not the accepted one nor the listener.
        EXPECT_EQ(peer_socket(loopback.accepted.fd), inode_of(loopback.client.fd));
        // The lookup works from either end: asked about the client's descriptor, it finds the
        // accepted socket.
        EXPECT_EQ(peer_socket(loopback.client.fd), inode_of(loopback.accepted.fd));
        // This process holds it, and sees itself.
        EXPECT_TRUE(peer_is_visible(loopback.accepted.fd));
    }
}

TEST(Peers, APeerNoListedProcessHoldsIsRefused) {
    Loopback loopback;
    ASSERT_TRUE(loopback.open(AF_INET));
    const auto peer = inode_of(loopback.client.fd);
    // A listing of processes as another PID namespace shows it: the same kernel tables, other
    // processes.
    test_support::TempDirectory proc;
    // The tables are copied after the connection is open, so the copies contain its entries.
    fs::create_directories(proc / "net");
    test_support::write_file(proc / "net" / "tcp", test_support::read_file("/proc/net/tcp"));
    test_support::write_file(proc / "net" / "tcp6", test_support::read_file("/proc/net/tcp6"));
    // The link targets need not exist, since the lookup reads only the text of each link.
    auto process = [&](const std::string& pid, std::map<std::string, std::string> links) {
        fs::create_directories(proc / pid / "fd");
        for (const auto& [fd, target] : links) fs::create_symlink(target, proc / pid / "fd" / fd);
    };
    process("self", {{"0", "socket:[" + std::to_string(peer) + "]"}});  // not a process number
    // The appended 1 turns an inode such as 4242 into 42421, so a match on the leading digits
    // alone would be caught here.
    process("7", {{"0", "/dev/null"}, {"3", "socket:[" + std::to_string(peer) + "1]"}});
    // The right number on a pipe must not count as the socket.
    process("12", {{"1", "pipe:[" + std::to_string(peer) + "]"}});
    // The inode is found in the copied tables, so the two refusals below come from the process
    // listing and not from a failed table lookup.
    EXPECT_EQ(peer_socket(loopback.accepted.fd, proc.path()), peer);
    EXPECT_FALSE(held_by_visible_process(peer, proc.path()));
    EXPECT_FALSE(peer_is_visible(loopback.accepted.fd, proc.path()));

    // The only numbered process with a link that matches exactly, which turns the answer to true.
    process("40", {{"5", "socket:[" + std::to_string(peer) + "]"}});
    EXPECT_TRUE(peer_is_visible(loopback.accepted.fd, proc.path()));

    // Without the tables no peer is found, whoever holds what.
    fs::remove(proc / "net" / "tcp");
    // The tcp6 copy is still there, but an IPv4 client's socket has no entry in it.
    EXPECT_EQ(peer_socket(loopback.accepted.fd, proc.path()), std::nullopt);
    EXPECT_FALSE(peer_is_visible(loopback.accepted.fd, proc.path()));
}

TEST(Peers, ReadsBothTableForms) {
    // Entries as the kernel prints them: each 32-bit word of an address as it lies in memory
    // (the mapping prefix as on a little-endian machine), the port as a number.
    const std::string head =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    test_support::TempDirectory proc;
    fs::create_directories(proc / "net");
    Loopback loopback;
    ASSERT_TRUE(loopback.open(AF_INET));
    // Seen from the accepted socket, `local` is our end and `remote` the client's. The entry
    // sought has them the other way round, with the client's end first.
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(loopback.accepted.fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
    // `getsockname` writes the size it used into `length`, so it is set again before the next
    // call.
    length = sizeof remote;
    ASSERT_EQ(::getpeername(loopback.accepted.fd, reinterpret_cast<sockaddr*>(&remote), &length),
              0);
    auto word = [](in_addr address) {
        char text[9];
        std::uint32_t raw = 0;
        std::memcpy(&raw, &address, 4);
        std::snprintf(text, sizeof text, "%08X", raw);
        return std::string(text);
    };
    // Converted to host order first, so port 8080 prints as 1F90.
    auto port = [](in_port_t port) {
        char text[5];
        std::snprintf(text, sizeof text, "%04X", ntohs(port));
        return std::string(text);
    };
    const std::string peer_end = word(remote.sin_addr) + ":" + port(remote.sin_port);
    const std::string our_end = word(local.sin_addr) + ":" + port(local.sin_port);
    // Three words that cover the first twelve bytes. On a little-endian machine FFFF0000 lies in
    // memory as 00 00 FF FF, which ends the ::ffff: prefix.
    const std::string mapped_prefix = "0000000000000000FFFF0000";
    // Swapped ends describe our own socket, and inode 0 means that no process holds the socket, so
    // neither gives a result. Of the garbled rows, the first has too few fields; the second has
    // exactly ten and gets as far as the address parser, which rejects `x:y`.
    const struct {
        const char* name;
        std::string tcp;
        std::string tcp6;
        std::optional<unsigned long> found;
    } cases[] = {
        {"IPv4 entry",
         head + "   0: " + peer_end + " " + our_end +
             " 01 00000000:00000000 00:00000000 "
             "00000000     0        0 4242 1 0000000000000000 20 4 30 10 -1\n",
         head, 4242},
        {"reversed entry",
         head + "   0: " + our_end + " " + peer_end +
             " 01 00000000:00000000 00:00000000 "
             "00000000     0        0 4242 1\n",
         head, std::nullopt},
        {"orphaned entry",
         head + "   0: " + peer_end + " " + our_end +
             " 06 00000000:00000000 00:00000000 "
             "00000000     0        0 0 1\n",
         head, std::nullopt},
        {"IPv4-mapped entry", head,
         head + "   0: " + mapped_prefix + peer_end + " " + mapped_prefix + our_end +
             " 01 00000000:00000000 00:00000000 00000000     0        0 77 1\n",
         77},
        {"garbled entries", head + "   0: " + peer_end + "\n   1: x:y z:w 01 a b c d e f\n", head,
         std::nullopt},
    };
    // Both tables are rewritten for each case, so no entry from an earlier case can answer for a
    // later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_file(proc / "net" / "tcp", c.tcp);
        test_support::write_file(proc / "net" / "tcp6", c.tcp6);
        EXPECT_EQ(peer_socket(loopback.accepted.fd, proc.path()), c.found);
    }
}

}  // namespace
}  // namespace quoravin::lambda_runtime
