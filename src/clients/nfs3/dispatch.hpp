// Dispatcher: answers the RPC calls of one connection (portmap 2, MOUNT 3, NFS 3) from a
// FileSystem. It decodes one record, calls the file system and encodes the reply; the record
// marking and the socket are the server's. Borrows the file system; one per connection, used by
// that connection's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clients/nfs3/file_system.hpp"

namespace quoravin::clients::nfs3 {

inline constexpr std::uint32_t portmap_program = 100000;
inline constexpr std::uint32_t nfs_program = 100003;
inline constexpr std::uint32_t mount_program = 100005;

class Dispatcher {
  public:
    // `port`: what portmap's GETPORT answers for NFS 3 and MOUNT 3 over TCP.
    Dispatcher(FileSystem& file_system, std::uint16_t port)
        : file_system_(file_system), port_(port) {}

    // The reply to one record (without its record mark), or nullopt when the connection must be
    // closed (the record is a REPLY, its header is cut short, or a credential is too long).
    std::optional<std::string> answer(std::string_view record);
    // Whether the call `answer` last answered went to the file system: a procedure of NFS 3
    // other than NULL, or MOUNT's MNT. NULL calls, portmap and the rest of MOUNT do not.
    bool reached_file_system() const { return reached_file_system_; }

  private:
    FileSystem& file_system_;
    std::uint16_t port_;
    bool reached_file_system_ = false;
};

}  // namespace quoravin::clients::nfs3
