// CallerAuthority: what the gateway and other services ask of the account's identity authority
// about the caller of one request: who signed it (a header or query signature, the chunks of a
// streamed body, a browser upload's form), whether it may do what it asks, how the audit trail
// names it, and the note of its use. Implemented by the IAM directory, built once and
// shared; implementations are safe to call from any thread.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/authorization.hpp"
#include "models/call_facts.hpp"
#include "models/chunk_signature.hpp"
#include "models/config/iam_enforcement.hpp"
#include "models/date_time.hpp"
#include "models/raw_call.hpp"
#include "models/request.hpp"

namespace quoravin::models::endpoint {
class Endpoint;
}

namespace quoravin::models::caller_authority {

// The caller a verified signature proves. A plain value.
struct VerifiedIdentity {
    std::string user_name;      // IAM user (or directory session user); empty for root and roles
    std::string arn;            // the caller ARN
    std::string access_key_id;  // from the request's credential

    bool operator==(const VerifiedIdentity&) const = default;
};

// How the audit trail describes a session caller: the identity object merged into the record's
// user identity, and the workload holding the session when there is one.
struct SessionAttribution {
    nlohmann::json identity;
    std::optional<nlohmann::json> workload;
};

// The fields of a browser upload's form by lower-case name.
using FormFields = std::map<std::string, std::string, std::less<>>;

class CallerAuthority {
  public:
    virtual ~CallerAuthority() = default;

    // Verifies a fully buffered request addressed to `service` (its signing name). Nothing for a
    // request that carries no signature; a key nobody owns is refused under `mode` "all", and
    // under "iam-only" for the service "iam", and otherwise goes on unauthenticated (nothing).
    // Throws AwsError for a signature that does not verify.
    virtual std::optional<VerifiedIdentity> authenticate(const raw_call::RawCall& call,
                                                         std::string_view service,
                                                         config::IamEnforcement mode) const = 0;
    // The same verification from the request head alone, against the payload hash the request
    // declares, before its body is read.
    virtual std::optional<VerifiedIdentity> authenticate_declared(
        const raw_call::RawCall& call, std::string_view service, config::IamEnforcement mode,
        std::string_view payload_hash) const = 0;
    // Whether the key of a call whose body is not yet read is one this authority knows; false
    // for an unsigned call. Throws what authenticate() would for the same key.
    virtual bool recognizes(const raw_call::RawCall& call, std::string_view service,
                            config::IamEnforcement mode) const = 0;
    // The rest of authenticate_declared() once the body is read; gives `identity` back.
    virtual std::optional<VerifiedIdentity> confirm_declared(
        const raw_call::RawCall& call, std::optional<VerifiedIdentity> identity) const = 0;
    // The signature chain of a verified call's aws-chunked body, which the body's reader checks
    // chunk by chunk; nothing for a body whose chunks are not signed. Throws AwsError for a key
    // that does not resolve.
    virtual std::optional<chunk_signature::ChunkSignature> chunk_signature(
        const raw_call::RawCall& call) const = 0;
    // The caller of a browser upload, from the credential and the policy signature of its form;
    // a key nobody owns is refused in every mode. Throws AwsError (403).
    virtual VerifiedIdentity authenticate_post(const FormFields& fields) const = 0;
    // The time this authority judges signatures at; a browser upload's policy expires by it too.
    virtual date_time::Instant now() const = 0;
    // The account whose callers this authority answers for.
    virtual const std::string& account() const = 0;

    // The authorization decision on a verified caller's call by its facts (the request layer's
    // routes/gateway/call_facts.hpp decodes them), each target's resource authorization from
    // `authorization`; not enforced. Throws AwsError when the decision cannot be made.
    virtual authorization::AuthorizationOutcome evaluate_call(
        const call_facts::CallFacts& facts, const VerifiedIdentity& identity,
        const call_facts::TargetAuthorization& authorization) const = 0;
    // The refusal that the caller's own policies give every call of the IAM action namespace
    // `prefix` ("iam"), whatever resource it names, judged from their statements alone, before
    // the call is decoded: ExplicitDeny when a statement of its identity policies, its
    // permissions boundary or its session's policies denies every such action on every resource
    // without a condition; ImplicitDeny when one of these sets can allow none of them (the
    // identity policies and the boundary only where `resource_policies` is false: a resource's
    // own policy may allow what they do not). Nothing where a decision may allow such a call,
    // and where it cannot be told (this default, a caller or a policy that does not read).
    // Never throws.
    virtual std::optional<authorization::Verdict> refused_everywhere(
        const VerifiedIdentity& identity, std::string_view prefix, bool resource_policies) const {
        (void)identity;
        (void)prefix;
        (void)resource_policies;
        return std::nullopt;
    }
    // True when the caller's own session scope must be authorized too.
    virtual bool requires_session_authorization(std::string_view access_key_id) const = 0;
    // The audit description of a session caller; nothing for any other key.
    virtual std::optional<SessionAttribution> session_attribution(
        std::string_view access_key_id) const = 0;

    // Notes a verified caller's successful call of `action` (the operation the operation
    // registry names for it, else "Unknown") for the activity reports; nothing is saved here.
    // Throws AwsError when the caller does not resolve.
    virtual void record_verified_use(std::string_view access_key_id, std::string_view service,
                                     std::string_view region, std::string_view action) const = 0;
};

}  // namespace quoravin::models::caller_authority
