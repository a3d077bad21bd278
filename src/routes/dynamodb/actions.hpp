// The DynamoDB rules of the action map: the IAM action and resource of every DynamoDB and
// DynamoDB Streams operation, PartiQL statements and shard iterators included. Table resources
// always carry the installation's account, so a policy is decided against the real table whatever
// account a request's ARN names. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::dynamodb::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Target;
using routes::actions::Targets;

// The targets of one DynamoDB operation; nothing for an operation the rules do not list.
// Throws "MissingParameter" for a required member, "ValidationException" for a PartiQL
// statement that is not recognised.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

// The table resource of a name or ARN: a table ARN gets the scope's account (its region stays),
// any other ARN passes unchanged, a name becomes the table ARN of the scope.
std::string table(const Scope& scope, std::string_view text);
// The table resource followed by "/index/" and the index, when one is given.
std::string indexed(const Scope& scope, std::string_view table_text,
                    const std::optional<std::string>& index);

// The table, verb and optional index a PartiQL statement acts on.
struct PartiqlTarget {
    std::string table;
    std::string verb;  // "Select", "Insert", "Update" or "Delete"
    std::optional<std::string> index;

    bool operator==(const PartiqlTarget&) const = default;
};

// What a statement acts on, read from its first tokens only; nothing when its shape is not one
// of SELECT/EXISTS ... FROM t, INSERT INTO t, UPDATE t, DELETE FROM t (each with an optional
// ".index" after the table).
std::optional<PartiqlTarget> partiql_target(std::string_view statement);
// The identifier of one token: a double-quoted token's inner text, or a bare token of ASCII
// letters, digits, "_", "-" and "."; nothing otherwise.
std::optional<std::string> identifier(std::string_view token);
// The one "dynamodb:PartiQL{verb}" target of a statement. Throws "ValidationException"
// "Statement wasn't well formed" when it is not recognised.
Targets statements(const Scope& scope, std::string_view statement);

}  // namespace quoravin::routes::dynamodb::actions
