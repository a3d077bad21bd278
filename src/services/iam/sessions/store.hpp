// The session store: role sessions kept sealed in the "sessions" section of the IAM state, one
// entry {"encrypted", "expires"} per access key id. Issuers seal a record outside any lock and
// store it inside their own IAM catalog transaction; Iam::session loads it again. Free
// functions without state; the section is guarded by the IAM catalog's lock.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/iam/records.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/state.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/sessions/role_session.hpp"

namespace quoravin::clients::catalog::protection {
class SecretProtector;
}

namespace quoravin::services::iam::sessions {

// The start of the associated data of every sealed session; the access key id follows, so an
// entry opens only under the key it was stored under.
inline constexpr std::string_view session_label = "quoravin-sts-session:";

// At most this many sessions of every kind together are stored after a sweep and insert.
inline constexpr std::size_t session_limit = 10'000;

// How many stored sessions, from the new key on, a store looks at to sweep expired ones.
inline constexpr std::size_t sweep_batch = 16;

// A record sealed for storing.
struct SealedSession {
    std::string key;
    std::string encrypted;
    Instant expires;
};

// Writes and seals the record. Throws the protector's AwsError; a record that cannot be
// written throws std::exception, which the issuer turns into its own error.
SealedSession seal(const clients::catalog::protection::SecretProtector& protector,
                   const RoleSession& session);

// Opens an entry stored under `key`: the protector's AwsError when it does not open,
// "InternalFailure" "Corrupt STS session" (500) when the opened bytes are not a record.
RoleSession open(const clients::catalog::protection::SecretProtector& protector,
                 std::string_view key, const nlohmann::json& entry);

// What an issuer's refusals say.
struct StoreMessages {
    std::string limit;      // "LimitExceeded" (400); the store adds the limit itself
    std::string collision;  // "InternalFailure" (500) for a key already stored
};

// Stores a sealed session; runs inside the issuer's IamCatalog::transact on its working state.
// Sweeps entries whose "expires" is missing, unreadable or not after the clock's time (the
// `sweep_batch` entries from the new key on; all of them when the store is full), refuses a full
// store and a key already stored, runs the issuer's `recheck` (which throws its
// own refusal) and inserts the entry. A throw leaves the caller's transaction to discard all.
void store(catalog::IamState& state, const clock::Clock& clock, const SealedSession& sealed,
           const StoreMessages& messages,
           const std::function<void(const catalog::IamState&)>& recheck = {});

// The access key id of a new session: "ASIA" and one character of the base32 alphabet per drawn
// byte (byte modulo 32).
std::string access_key_text(std::string_view drawn);

// A new session of `role`: the access key id, the secret and the token drawn from `secrets` in
// that order, "assumed-role/<role name>/<session name>", and an expiry `duration` seconds after
// the clock's time (read again for the time of issue). No session policies.
RoleSession drawn_session(const credentials::SecretSource& secrets, const clock::Clock& clock,
                          std::string_view account, const models::iam::Role& role,
                          std::string_view session_name, std::int64_t duration);

// What an issuer's refusals of storing say.
struct IssueMessages {
    std::string encoding;  // "InternalFailure" (500) when the record cannot be written
    StoreMessages store;
    AwsError role_gone;  // the role was deleted or replaced since the issuer read it
};

// Seals `issued` (outside any lock) and stores it in one transaction of `catalog`, re-checking
// that the role `role_name` still exists with the session's role id. Throws AwsError; a failure
// stores nothing.
void store_issued(catalog::IamCatalog& catalog, const clock::Clock& clock,
                  const clients::catalog::protection::SecretProtector& protector,
                  const RoleSession& issued, std::string_view role_name,
                  const IssueMessages& messages);

// The role name of a session: the text after the last "/" of its role ARN (all of it when there
// is none).
std::string role_name(std::string_view role_arn);

}  // namespace quoravin::services::iam::sessions
