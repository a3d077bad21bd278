/*
 * Takes one RPC record through checks in a fixed order. A header that cannot be read yields no
 * reply; after it the RPC version, credential flavour, program and program version are checked in
 * turn, each with its own error reply. A call that passes goes to its program's procedure
 * function, which decodes arguments from the same reader and writes results into a separate
 * buffer, joined to the reply on success.
 */
#include "clients/nfs3/dispatch.hpp"

#include <exception>

#include "clients/nfs3/programs.hpp"
#include "clients/nfs3/rpc.hpp"

namespace quoravin::clients::nfs3 {

namespace {

struct Program {
    std::uint32_t number;
    std::uint32_t version;
};

// MOUNT's MNT, the one procedure of MOUNT that looks into the file system.
constexpr std::uint32_t mount_procedure_mnt = 1;

constexpr Program programs[] = {
    {portmap_program, 2},
    {mount_program, 3},
    {nfs_program, 3},
};

}  // namespace

std::optional<std::string> Dispatcher::answer(std::string_view record) {
    reached_file_system_ = false;
    XdrReader in(record);
    const auto call = read_call(in);
    if (!call) return std::nullopt;
    XdrWriter out;
    if (call->rpcvers != rpc_version) {
        write_rpc_mismatch(out, call->xid);
        return out.take();
    }
    if (call->credential_flavor != auth_none && call->credential_flavor != auth_sys) {
        write_auth_error(out, call->xid, AuthStat::badcred);
        return out.take();
    }
    const Program* program = nullptr;
    for (const auto& candidate : programs) {
        // Matches the number alone, so that a call for NFS 4 is told the supported range, 3 to 3,
        // rather than that the program is missing.
        if (candidate.number == call->program) program = &candidate;
    }
    if (program == nullptr) {
        write_accepted(out, call->xid, AcceptStat::prog_unavail);
        return out.take();
    }
    if (call->version != program->version) {
        write_prog_mismatch(out, call->xid, program->version, program->version);
        return out.take();
    }
    // Kept apart because the status goes out ahead of the results, and a procedure that throws
    // halfway may leave some here; they are dropped unless the status is success.
    XdrWriter results;
    AcceptStat stat = AcceptStat::success;
    try {
        bool known = false;
        switch (call->program) {
            case portmap_program:
                known = portmap_procedure(call->procedure, port_, in, results);
                break;
            case mount_program:
                known = mount_procedure(call->procedure, file_system_, in, results);
                break;
            default:
                known = nfs_procedure(call->procedure, file_system_, in, results);
                break;
        }
        if (!known) stat = AcceptStat::proc_unavail;
        // A throw above skips this assignment, so undecodable arguments leave the flag false from
        // the reset at the start.
        reached_file_system_ =
            known && ((call->program == nfs_program && call->procedure != 0) ||
                      (call->program == mount_program && call->procedure == mount_procedure_mnt));
    } catch (const XdrError&) {
        stat = AcceptStat::garbage_args;
    } catch (const std::exception&) {
        stat = AcceptStat::system_err;  // nothing escapes to the connection's thread
    }
    write_accepted(out, call->xid, stat);
    if (stat == AcceptStat::success) out.bytes().append(results.bytes());
    return out.take();
}

}  // namespace quoravin::clients::nfs3
