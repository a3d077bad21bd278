// Tells whether the other end of an accepted TCP connection belongs to a process that this one
// can see. Function containers share the host's network, so any process on the host can connect
// to the Runtime API; but each container has a PID namespace of its own, whose /proc shows the
// container's processes only. The peer's socket is found in the kernel's TCP tables by its
// address pair, and its inode among the descriptors of the processes /proc shows. Plain
// functions over the file system; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace quoravin::lambda_runtime {

// The inode of the socket at the other end of `connection`, from `proc`/net/tcp and tcp6 (an
// IPv4 peer may hold an IPv6 socket); none when no entry has the connection's addresses
// reversed.
std::optional<unsigned long> peer_socket(int connection, const std::string& proc = "/proc");

// Whether a process listed in `proc` holds the socket inode among its descriptors. Processes
// whose descriptors cannot be read (another user's) count as not holding it.
bool held_by_visible_process(unsigned long inode, const std::string& proc = "/proc");

// Both: the peer of `connection` is a process of ours. Any doubt answers false.
bool peer_is_visible(int connection, const std::string& proc = "/proc");

}  // namespace quoravin::lambda_runtime
