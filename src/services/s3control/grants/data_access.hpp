// S3 Access Grants data access: GetDataAccess (the caller's best grant for a target turned into
// a short-lived session of the location's role, scoped by a session policy and bound to the facts
// it was issued on) and ListCallerAccessGrants, with the listings of listing.hpp the operations
// that depend on the caller or list. Reads snapshots of the state; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/caller.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/grants/directory.hpp"
#include "services/s3control/requests.hpp"

namespace quoravin::services::s3control::grants {

// A normalised target split for its policy: the bucket and the prefix after it ("s3://" and one
// trailing "*" dropped).
struct TargetParts {
    std::string bucket;
    std::string prefix;
};
TargetParts split_target(std::string_view target);

// The session policy for `permission` on the normalised `target` (one object when
// `single_object`), as compact JSON with members in name order.
std::string session_policy(std::string_view permission, std::string_view target,
                           bool single_object);

// The grant records of `region` that may serve `permission` on `target` and whose grantee is
// `caller`, longest scope first (equal lengths in key order). Throws the directory's errors and
// "NotImplemented" (501) "Identity directory is unavailable".
std::vector<nlohmann::json> candidates(const ControlComponents& control, const std::string& region,
                                       const nlohmann::json& instance, std::string_view permission,
                                       std::string_view target, const VerifiedIdentity& caller);

// Whether the grantee of `grant` names `caller` on `instance` (the directory's `matches`).
// "NotImplemented" (501) "Identity directory is unavailable" without a directory; "Missing
// GranteeType" / "Missing GranteeIdentifier" (400); the directory's refusals.
bool grantee_matches(const ControlComponents& control, const nlohmann::json& instance,
                     const nlohmann::json& grant, const VerifiedIdentity& caller);

// The text naming the current incarnation of the IAM user or role `principal` (its id).
// "NotImplemented" (501) "IAM Access Grants provider is unavailable" without IAM; IAM's name
// checks and "NoSuchEntity" (404); "AccessDenied" (403) "Access denied" for another principal.
std::string principal_revision(const IamHandle& iam, std::string_view principal);

// The caller the binding was issued to (no access key: its principal is its ARN).
VerifiedIdentity bound_caller(const nlohmann::json& binding);

// The operations that depend on the caller or list (rows of routes/s3control/table.cpp), each on
// the call's region. Throw AwsError.
// The two that act for the verified caller take it (none: "AccessDenied").
nlohmann::json get_data_access(ControlComponents& control, const GetDataAccess& input,
                               const std::string& region,
                               const std::optional<models::caller::Caller>& caller);
nlohmann::json list_caller_access_grants(ControlComponents& control,
                                         const ListCallerAccessGrants& input,
                                         const std::string& region,
                                         const std::optional<models::caller::Caller>& caller);
nlohmann::json list_access_grants_instances(ControlComponents& control,
                                            const ListAccessGrantsInstances& input,
                                            const std::string& region);
nlohmann::json list_access_grants_locations(ControlComponents& control,
                                            const ListAccessGrantsLocations& input,
                                            const std::string& region);
nlohmann::json list_access_grants(ControlComponents& control, const ListAccessGrants& input,
                                  const std::string& region);

}  // namespace quoravin::services::s3control::grants
