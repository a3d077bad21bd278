// The procedures of the three RPC programs the server answers. Each reads its arguments from
// `in` (XdrError when they are short or malformed: GARBAGE_ARGS) and writes its results to
// `out`; false when the procedure number is not the program's. Internal to the server.
#pragma once

#include <cstdint>

#include "clients/nfs3/file_system.hpp"
#include "clients/nfs3/xdr.hpp"

namespace quoravin::clients::nfs3 {

bool portmap_procedure(std::uint32_t procedure, std::uint16_t port, XdrReader& in, XdrWriter& out);
bool mount_procedure(std::uint32_t procedure, FileSystem& file_system, XdrReader& in,
                     XdrWriter& out);
bool nfs_procedure(std::uint32_t procedure, FileSystem& file_system, XdrReader& in, XdrWriter& out);

// The nfs_fh3 of the root `root` of a mount, as MNT answers it.
void write_handle(XdrWriter& out, FileSystem& file_system, FileId root);

}  // namespace quoravin::clients::nfs3
