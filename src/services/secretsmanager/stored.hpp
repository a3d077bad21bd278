// The stored JSON form of the secret records, shared by the catalog document and the change
// log's records: every member written (an absent optional as null), members in ascending name
// order; a reader that takes members in any order, skips unknown ones, takes null for an absent
// optional and refuses a missing required member or a member of the wrong form. Pure functions,
// safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "services/secretsmanager/secret.hpp"

namespace quoravin::services::secretsmanager::stored {

// [region, name].
nlohmann::json key(const Key& key);
// The secret's object; without `versions` when `with_versions` is false (a log record carries
// the versions a change added apart).
nlohmann::json secret(const Secret& secret, bool with_versions);
nlohmann::json version(const Version& version);

// The readers throw errors::corrupt() for what does not read.
Key key_of(const nlohmann::json& value);
// Without `with_versions` the object's "versions" member is not read and the secret has none.
Secret secret_of(const nlohmann::json& value, bool with_versions);
VersionHandle version_of(const nlohmann::json& value);

}  // namespace quoravin::services::secretsmanager::stored
