// The Secrets Manager requests decoded as whole records from their JSON body: CreateSecret, the
// secret-value members that CreateSecret, PutSecretValue and UpdateSecret share (SecretWrite),
// and one element of a listing's "Filters" (SecretFilter). Plain values, made per request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/tag.hpp"

namespace quoravin::models::secretsmanager {

// "ClientRequestToken", "SecretString", "SecretBinary" (base64 text) and "VersionStages"; absent
// and null read as not given. Other members of the body are not its own and are ignored.
struct SecretWrite {
    std::optional<std::string> client_request_token;
    std::optional<std::string> secret_string;
    std::optional<std::string> secret_binary;
    std::optional<std::vector<std::string>> version_stages;
};

// "Name" (required), "Description", "Tags" (absent: none; null is refused) and the members of
// SecretWrite at the same level.
struct CreateSecret {
    std::string name;
    std::optional<std::string> description;
    std::vector<tag::Tag> tags;
    SecretWrite write;
};

// "Key" and "Values", both required.
struct SecretFilter {
    std::string key;
    std::vector<std::string> values;
};

// The readers of routes::protocol::catalog_json::decode, through the shared member reader: a
// value that is not an object, a missing required member or a member of the wrong type is
// "Missing or invalid request members" (models/aws/json_members.hpp).
void from_json(const nlohmann::json& value, SecretWrite& write);
void from_json(const nlohmann::json& value, CreateSecret& create);
void from_json(const nlohmann::json& value, SecretFilter& filter);
// A "Tags" member: an array of objects with the texts "Key" and "Value"; anything else throws as
// the readers above do.
std::vector<tag::Tag> tag_list(const nlohmann::json& value);

}  // namespace quoravin::models::secretsmanager
