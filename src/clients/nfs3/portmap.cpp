// Portmap version 2 (RFC 1833): the one port of a connection serves every program, so GETPORT
// answers that port for NFS 3 and MOUNT 3 over TCP and 0 for anything else; nothing can be
// registered.
#include "clients/nfs3/dispatch.hpp"
#include "clients/nfs3/programs.hpp"

namespace quoravin::clients::nfs3 {

namespace {

constexpr std::uint32_t ipproto_tcp = 6;

enum PortmapProcedure : std::uint32_t {
    pmap_null = 0,
    pmap_set,
    pmap_unset,
    pmap_getport,
    pmap_dump
};

struct Mapping {
    std::uint32_t program;
    std::uint32_t version;
};

constexpr Mapping served[] = {{portmap_program, 2}, {mount_program, 3}, {nfs_program, 3}};

}  // namespace

bool portmap_procedure(std::uint32_t procedure, std::uint16_t port, XdrReader& in, XdrWriter& out) {
    switch (procedure) {
        case pmap_null:
            return true;
        case pmap_set:
        case pmap_unset:
            for (int i = 0; i < 4; ++i) in.u32();
            out.boolean(false);
            return true;
        case pmap_getport: {
            const std::uint32_t program = in.u32();
            const std::uint32_t version = in.u32();
            const std::uint32_t protocol = in.u32();
            in.u32();  // the port member is ignored in a query
            const bool ours =
                protocol == ipproto_tcp && ((program == nfs_program && version == 3) ||
                                            (program == mount_program && version == 3));
            out.u32(ours ? port : 0);
            return true;
        }
        case pmap_dump:
            for (const auto& mapping : served) {
                out.boolean(true);
                out.u32(mapping.program);
                out.u32(mapping.version);
                out.u32(ipproto_tcp);
                out.u32(port);
            }
            out.boolean(false);
            return true;
        default:
            return false;
    }
}

}  // namespace quoravin::clients::nfs3
