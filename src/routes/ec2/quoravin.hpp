// What EC2's own routes under "/_quoravin/ec2/instances/" share: the region a request's
// credential scope names, the JSON error reply, the check of the caller (its signature, then its
// permission on the instance under the enforcement mode). The operator route that hands each path
// to its route is instance_routes.hpp. Plain functions and immutable values; safe from any
// request thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/caller_authority.hpp"
#include "models/config/iam_enforcement.hpp"
#include "models/raw_call.hpp"
#include "models/region.hpp"
#include "models/request.hpp"

namespace quoravin::services::observability {
class Capture;
class Observability;
}  // namespace quoravin::services::observability

namespace quoravin::routes::ec2::quoravin {

using models::caller_authority::CallerAuthority;
using models::raw_call::RawCall;

// Every path these routes answer begins so.
inline constexpr std::string_view instances_prefix = "/_quoravin/ec2/instances/";

// A request's query parameters by name; of a repeated name the first value wins.
using QueryMap = std::map<std::string, std::string>;
QueryMap query_map(const RawCall& call);

// The configured region of the request's SigV4 credential scope (the "authorization" header's
// "Credential=", else the "X-Amz-Credential" parameter), which must be scoped to "ec2". Verifies
// no signature. Throws "MissingAuthenticationToken" or "IncompleteSignature" (403),
// "SignatureDoesNotMatch" (403) for another service, "InvalidRegion" (400).
Region scoped_region(const RegionCatalog& regions, const QueryMap& query,
                     const std::map<std::string, std::string, std::less<>>& headers);

// The JSON error reply: the error's status (500 outside 100 to 999), {"__type","message"},
// "content-type" application/json and "x-amzn-errortype" with the code.
AwsResponse error_response(const AwsError& error);

// The summary a successful route's audit record is finished with: `status`, application/json and
// no body (a failure's record is finished with its error reply).
AwsResponse audit_summary(std::uint16_t status);

// One audited answer of a route: `answer` given the capture of `action` on the instance (none
// without observability or a region), the capture finished with `success_status` once it
// returns, or with the status and code of the AwsError it throws, answered as error_response.
// An action that may change state runs only once the room of its record is reserved
// (Capture::require_intent); else it is refused with the journal's error.
AwsResponse audited(
    const std::shared_ptr<const services::observability::Observability>& observability,
    const std::optional<Region>& region, const std::string& action, const std::string& instance_id,
    std::uint16_t success_status,
    const std::function<AwsResponse(services::observability::Capture*)>& answer);

// Who may call the routes: the caller authority and the enforcement mode.
struct Access {
    std::shared_ptr<const CallerAuthority> authority;
    models::config::IamEnforcement mode = models::config::IamEnforcement::Off;
};

// Verifies the call's signature for "ec2" (a key nobody owns is refused in every mode; an
// unsigned call is "MissingAuthenticationToken" 403), records the caller in `capture`, then
// decides `action` on the instance's ARN as the gateway decides a call: enforced under "all"
// (and for a session with a scope of its own), recorded only under "record". Throws the refusal:
// a denial is "AccessDenied" (403).
void check_caller(const Access& access, const RawCall& call, const Region& region,
                  std::string_view action, const std::string& instance_id,
                  services::observability::Capture* capture);

}  // namespace quoravin::routes::ec2::quoravin
