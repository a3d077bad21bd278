// The NFSv3 server's entry for one connection: portmap 2, MOUNT 3 and NFS 3 over ONC RPC on one
// TCP stream, answered from a FileSystem. The caller accepts the connection and owns it (and
// the FileSystem); serve_connection runs on the caller's thread until the connection is over.
// Connections are independent: any number may be served at once, each on its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "clients/net/transport.hpp"
#include "clients/nfs3/file_system.hpp"

namespace quoravin::clients::nfs3 {

struct ServeOptions {
    // What portmap's GETPORT answers for NFS 3 and MOUNT 3 over TCP (the port the client
    // reached); every other query answers 0.
    std::uint16_t port = 0;
    // A descriptor that polls readable when serving must stop (an eventfd, a pipe); -1: none.
    int stop_fd = -1;
    // Asked again once `check_interval` has passed since it was last asked (looked at between
    // reads and records, and at least that often while waiting on the peer); false ends the
    // connection. Empty: never stops on its own.
    std::function<bool()> keep_serving;
    std::chrono::milliseconds check_interval{250};
    // Told true when the connection begins to wait on its peer (at the start, and as each
    // reply is handed over: the peer takes it, then sends its next call), false when a whole
    // call has come and is being answered. Called on the connection's thread. Empty: nobody.
    std::function<void(bool waiting)> waiting_on_peer;
    // Told when a call went to the file system (any NFS 3 procedure but NULL, MOUNT's MNT), as
    // it is answered and before `waiting_on_peer` hears of its reply: the peer made progress,
    // which calls such as NULL are not. Called on the connection's thread. Empty: nobody.
    std::function<void()> progressed;
};

// Why serve_connection returned.
enum class ServeEnd {
    closed,     // the peer closed its side (or the socket failed)
    stopped,    // stop_fd fired or keep_serving answered false
    violation,  // the peer broke the protocol (oversized record, bad credential, a REPLY)
};

// Serves `connection` (a non-blocking socket) until one of the ServeEnd reasons; does not close
// it. Replies are written in the order of the calls.
ServeEnd serve_connection(net::Transport& connection, FileSystem& file_system,
                          const ServeOptions& options);

}  // namespace quoravin::clients::nfs3
