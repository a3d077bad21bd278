// MOUNT version 3 (RFC 1813 appendix I): MNT resolves a path to the root handle of the mount;
// the one export is "/"; nothing is remembered of who mounted, so DUMP lists nobody and UMNT
// and UMNTALL have nothing to do.
#include "clients/nfs3/programs.hpp"

namespace quoravin::clients::nfs3 {

namespace {

constexpr std::size_t mount_path_max = 1024;  // MNTPATHLEN
constexpr std::uint32_t auth_sys_flavor = 1;

enum MountProcedure : std::uint32_t {
    mount_null = 0,
    mount_mnt,
    mount_dump,
    mount_umnt,
    mount_umntall,
    mount_export
};

// mountstat3 of an nfsstat3; a stale root is a path that no longer names anything.
std::uint32_t mount_status(Status status) {
    switch (status) {
        case Status::perm:
        case Status::noent:
        case Status::io:
        case Status::acces:
        case Status::notdir:
        case Status::inval:
        case Status::nametoolong:
        case Status::notsupp:
        case Status::serverfault:
            return static_cast<std::uint32_t>(status);
        case Status::stale:
            return static_cast<std::uint32_t>(Status::noent);
        default:
            return static_cast<std::uint32_t>(Status::io);
    }
}

}  // namespace

bool mount_procedure(std::uint32_t procedure, FileSystem& file_system, XdrReader& in,
                     XdrWriter& out) {
    switch (procedure) {
        case mount_null:
        case mount_umntall:
            return true;
        case mount_mnt: {
            const std::string_view path = in.variable(mount_path_max);
            Result<FileId> root = Status::serverfault;
            try {
                root = file_system.resolve_mount_path(path);
            } catch (const std::exception&) {
            }
            if (!root.ok()) {
                out.u32(mount_status(root.status()));
                return true;
            }
            out.u32(0);
            write_handle(out, file_system, root.value());
            out.u32(1);
            out.u32(auth_sys_flavor);
            return true;
        }
        case mount_dump:
            out.boolean(false);
            return true;
        case mount_umnt:
            in.variable(mount_path_max);
            return true;
        case mount_export:
            out.boolean(true);
            out.variable("/");
            out.boolean(false);  // no groups: every client that reached the port
            out.boolean(false);
            return true;
        default:
            return false;
    }
}

}  // namespace quoravin::clients::nfs3
