// ONC RPC version 2 (RFC 5531) as the NFS server speaks it: reading a call's header and writing
// the reply headers, accepted or denied. Credentials of AUTH_NONE and AUTH_SYS are taken and
// their contents ignored (the server admits clients by address, not by credential). Free
// functions over XDR values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "clients/nfs3/xdr.hpp"

namespace quoravin::clients::nfs3 {

inline constexpr std::uint32_t rpc_version = 2;
inline constexpr std::uint32_t auth_none = 0;
inline constexpr std::uint32_t auth_sys = 1;
// The longest credential or verifier body RFC 5531 allows.
inline constexpr std::size_t max_auth_body = 400;

struct CallHeader {
    std::uint32_t xid = 0;
    std::uint32_t rpcvers = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
    std::uint32_t credential_flavor = 0;
};

enum class AcceptStat : std::uint32_t {
    success = 0,
    prog_unavail = 1,
    prog_mismatch = 2,
    proc_unavail = 3,
    garbage_args = 4,
    system_err = 5,
};

enum class AuthStat : std::uint32_t { badcred = 1, rejectedcred = 2, tooweak = 5 };

// Reads the header of a message up to its arguments. Nullopt when the message cannot be
// answered: a REPLY, a header cut short, or a credential or verifier over max_auth_body bytes.
// A call of another rpcvers is read no further and left for the caller to deny.
std::optional<CallHeader> read_call(XdrReader& in);

// An accepted reply's header: xid, REPLY, MSG_ACCEPTED, a null verifier, `stat`. The caller adds
// the results (success) or the version range (prog_mismatch).
void write_accepted(XdrWriter& out, std::uint32_t xid, AcceptStat stat);
// A whole PROG_MISMATCH reply.
void write_prog_mismatch(XdrWriter& out, std::uint32_t xid, std::uint32_t low, std::uint32_t high);
// Whole MSG_DENIED replies.
void write_rpc_mismatch(XdrWriter& out, std::uint32_t xid);
void write_auth_error(XdrWriter& out, std::uint32_t xid, AuthStat stat);

}  // namespace quoravin::clients::nfs3
