// The operation registry: names the API operation of a request and whether it only reads and is
// a management or a data event, picks the identifiers of a request that may appear in its audit
// event, and summarises the entries of a batch reply. Free functions over the embedded operation
// inventory and the classifications that the services' descriptors carry (installed once at
// start); they never fail and are safe from any thread once the table is installed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/audit_classification.hpp"
#include "models/aws/json_members.hpp"
#include "models/request.hpp"

namespace quoravin::services::observability::registry {

using models::audit::Operation;

// One service as the registry knows it: its name, how its calls are classified, and whether
// they are audited at all.
struct Entry {
    std::string name;
    models::audit::Classification classification;
    bool audited = true;
};

// Installs the services' classifications, in the order of registration, before the first
// request and before services() is read. The first install holds: the table is read-only
// afterwards, and a later call (a second server in one process) changes nothing.
void install(std::vector<Entry> entries);
// What install left, in its order.
const std::vector<Entry>& installed();

// The classification of calls signed for `service` (its own, or that of the family member that
// names it in `also`); null when none is installed.
const models::audit::Classification* classification(std::string_view service);

// False for a service whose descriptor leaves its calls out of the audit trail.
bool audited(std::string_view service);

// The names of the parameters that some installed classification lists as identifiers, each
// once: the allowlist of the identifiers an audit event may record.
const std::vector<std::string>& identifier_names();

// Whether the operation inventory has a table for `service` (under the name its classification
// gives, else its own) that lists `operation`; `false` for a service it has no table of.
bool lists(std::string_view service, std::string_view operation);
// Whether the operation inventory has a table for `service` at all.
bool inventoried(std::string_view service);

// The operation named by method and path for the services whose REST paths name it; nothing for
// other services and paths.
std::optional<Operation> path_operation(std::string_view service, std::string_view method,
                                        std::string_view path);

// The identifier that a service's REST path carries, as (parameter name, value).
std::optional<std::pair<std::string_view, std::string>> path_identifier(std::string_view service,
                                                                        std::string_view path);

// The most of a reply body that the audit reads (error codes, batch summaries); a longer body
// offers none.
inline constexpr std::size_t response_parse_limit = 1'048'576;

// The entry-by-entry outcome of a batch reply, or null when the reply is no batch summary (or
// its body is longer than response_parse_limit). Only a body that names a count is parsed.
nlohmann::json batch_outcomes(const AwsResponse& response);

// True when `value` may be recorded as an identifier: 1 to 512 bytes of ASCII letters, digits
// and "-._/:@".
bool acceptable_identifier(std::string_view value);

// The body read as JSON; null when it is not JSON (or nests too deeply).
nlohmann::json json_body(const Body& body);

// The audit's rules for the members of a body it reads: a member is taken as it stands, null
// included, and one of another type than asked is none (the audit never refuses a call).
inline constexpr models::aws::json_members::Rules audit_rules{
    .wrong_type = models::aws::json_members::Rules::WrongType::absent, .null_is_absent = false};

}  // namespace quoravin::services::observability::registry
