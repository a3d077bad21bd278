/*
 * Ties the user ARNs in a role's trust policy to the ids those users have when the bindings are
 * made. trust_bindings computes the map from ARN to id, bind_trust keeps it in the role's
 * metadata, and trust_binds later compares a caller's id with it. A user deleted and created again
 * under the same ARN but with a new id therefore no longer matches.
 */
#include "services/iam/roles/trust_bindings.hpp"

#include <string>

#include "models/error.hpp"
#include "models/iam/arns.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::iam::roles {

namespace {

using nlohmann::json;

// Calls `visit` with every text of an "AWS" principal of the policy's statements.
template <typename Visit>
void each_aws_principal(const json& document, Visit&& visit) {
    if (!document.is_object()) return;
    const auto found = document.find("Statement");
    if (found == document.end()) return;
    const auto statement = [&](const json& value) {
        if (!value.is_object()) return;
        const auto principal = value.find("Principal");
        if (principal == value.end() || !principal->is_object()) return;
        const auto aws = principal->find("AWS");
        if (aws == principal->end()) return;
        if (aws->is_string()) visit(aws->get_ref<const std::string&>());
        if (!aws->is_array()) return;
        for (const auto& name : *aws) {
            if (name.is_string()) visit(name.get_ref<const std::string&>());
        }
    };
    // A policy may hold one statement object or an array of them; both forms take the same path.
    if (found->is_array()) {
        for (const auto& value : *found) statement(value);
    } else {
        statement(*found);
    }
}

}  // namespace

// Text that doesn't parse, or that names no user, gives an empty object, which bind_trust takes as
// a request to remove the record.
json trust_bindings(const catalog::IamState& state, std::string_view account,
                    std::string_view document) {
    json bindings = json::object();
    const auto parsed = models::json::parse_if(document);
    if (!parsed) return bindings;
    each_aws_principal(*parsed, [&](const std::string& arn) {
        const auto resource = models::iam::iam_resource(arn, account);
        if (!resource || !resource->starts_with("user/")) return;
        // A user's ARN ends in its name, after its path.
        const auto* user = state.users.find(std::string_view(arn).substr(arn.rfind('/') + 1));
        // The lookup goes by name alone, so the full ARN is compared to rule out a user of that
        // name under another path. An unmatched ARN is stored as null, which trust_binds refuses
        // even if such a user appears later.
        bindings[arn] = user != nullptr && user->arn == arn ? json(user->id) : json(nullptr);
    });
    return bindings;
}

void bind_trust(catalog::IamState& state, std::string_view name, json bindings) {
    const std::string member(trusted_users_member);
    const json* current = state.role_metadata.find(name);
    if (bindings.empty()) {
        if (current == nullptr || !current->is_object() || !current->contains(member)) return;
        json* metadata = state.role_metadata.edit(name);
        metadata->erase(member);
        // Other members of the metadata are kept; the entry goes only once nothing is left in it.
        if (metadata->empty()) state.role_metadata.erase(name);
        return;
    }
    // Creates the entry first so that edit has something to return.
    if (current == nullptr) state.role_metadata.put(std::string(name), json::object());
    json* metadata = state.role_metadata.edit(name);
    if (!metadata->is_object()) throw AwsError("InternalFailure", "Invalid role metadata", 500);
    (*metadata)[member] = std::move(bindings);
}

bool trust_binds(const catalog::IamState& state, std::string_view role, std::string_view user_arn,
                 std::string_view user_id) {
    const json* metadata = state.role_metadata.find(role);
    // No record for the role, or none for this ARN, means no restriction from here; only a
    // recorded ARN can give false.
    if (metadata == nullptr || !metadata->is_object()) return true;
    const auto users = metadata->find(std::string(trusted_users_member));
    if (users == metadata->end() || !users->is_object()) return true;
    const auto bound = users->find(std::string(user_arn));
    if (bound == users->end()) return true;
    return bound->is_string() && bound->get_ref<const std::string&>() == user_id;
}

}  // namespace quoravin::services::iam::roles
