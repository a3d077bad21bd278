/*
 * Reads the front of an RPC call and builds the reply headers. When the RPC version matches,
 * read_call() leaves the reader at the procedure's arguments. The write functions append to a
 * writer, so the results of a successful call go right behind what write_accepted() put there.
 */
#include "clients/nfs3/rpc.hpp"

namespace quoravin::clients::nfs3 {

namespace {

constexpr std::uint32_t msg_call = 0;
constexpr std::uint32_t msg_reply = 1;
constexpr std::uint32_t msg_accepted = 0;
constexpr std::uint32_t msg_denied = 1;
constexpr std::uint32_t rpc_mismatch = 0;
constexpr std::uint32_t auth_error = 1;

// Skips an opaque_auth; false when its body is too long for the protocol.
bool skip_auth(XdrReader& in, std::uint32_t& flavor) {
    flavor = in.u32();
    const std::uint32_t size = in.u32();
    // Checked before the body is skipped: 401 is refused even when all its bytes are there, while
    // 5 moves the reader by 8, padding included.
    if (size > max_auth_body) return false;
    in.fixed(size);
    return true;
}

void write_reply_start(XdrWriter& out, std::uint32_t xid, std::uint32_t reply_stat) {
    out.u32(xid);
    out.u32(msg_reply);
    out.u32(reply_stat);
}

}  // namespace

std::optional<CallHeader> read_call(XdrReader& in) {
    try {
        CallHeader call;
        call.xid = in.u32();
        // Tested before the rest, since a reply has another layout from here on.
        if (in.u32() != msg_call) return std::nullopt;
        call.rpcvers = in.u32();
        // The rest of a call of another RPC version need not have this layout.
        if (call.rpcvers != rpc_version) return call;
        call.program = in.u32();
        call.version = in.u32();
        call.procedure = in.u32();
        std::uint32_t verifier_flavor = 0;
        // The credential comes first on the wire, then the verifier, and || keeps that order.
        if (!skip_auth(in, call.credential_flavor) || !skip_auth(in, verifier_flavor)) {
            return std::nullopt;
        }
        return call;
    } catch (const XdrError&) {
        return std::nullopt;
    }
}

void write_accepted(XdrWriter& out, std::uint32_t xid, AcceptStat stat) {
    write_reply_start(out, xid, msg_accepted);
    // The verifier is a flavor and a zero length, so no body follows.
    out.u32(auth_none);
    out.u32(0);
    out.u32(static_cast<std::uint32_t>(stat));
}

void write_prog_mismatch(XdrWriter& out, std::uint32_t xid, std::uint32_t low, std::uint32_t high) {
    write_accepted(out, xid, AcceptStat::prog_mismatch);
    out.u32(low);
    out.u32(high);
}

void write_rpc_mismatch(XdrWriter& out, std::uint32_t xid) {
    write_reply_start(out, xid, msg_denied);
    out.u32(rpc_mismatch);
    // Lowest and highest version spoken, both 2.
    out.u32(rpc_version);
    out.u32(rpc_version);
}

void write_auth_error(XdrWriter& out, std::uint32_t xid, AuthStat stat) {
    write_reply_start(out, xid, msg_denied);
    out.u32(auth_error);
    out.u32(static_cast<std::uint32_t>(stat));
}

}  // namespace quoravin::clients::nfs3
