/*
 * Maps the account's four switches between struct fields and API names through one table of member
 * pointers. Lookup, writing and reading all loop over that table, so a name paired with the wrong
 * field would go wrong alike in all three, and a round trip would not show it.
 */
#include "models/s3control/settings_records.hpp"

#include <array>
#include <utility>

namespace quoravin::models::s3control {

using nlohmann::json;

namespace {

// The switches by API name.
using Switch = bool AccountPublicAccessBlock::*;
// A new switch needs an entry here besides its field, and the size 4 has to grow with it.
constexpr std::array<std::pair<std::string_view, Switch>, 4> switches = {{
    {"BlockPublicAcls", &AccountPublicAccessBlock::block_public_acls},
    {"IgnorePublicAcls", &AccountPublicAccessBlock::ignore_public_acls},
    {"BlockPublicPolicy", &AccountPublicAccessBlock::block_public_policy},
    {"RestrictPublicBuckets", &AccountPublicAccessBlock::restrict_public_buckets},
}};

}  // namespace

bool AccountPublicAccessBlock::flag(std::string_view name) const {
    for (const auto& [api_name, field] : switches) {
        if (api_name == name) return this->*field;
    }
    return false;
}

json AccountPublicAccessBlock::to_json() const {
    json out = json::object();
    for (const auto& [api_name, field] : switches) out[std::string(api_name)] = this->*field;
    return out;
}

std::optional<AccountPublicAccessBlock> AccountPublicAccessBlock::from_json(const json& stored) {
    if (!stored.is_object()) return std::nullopt;
    AccountPublicAccessBlock out;
    for (const auto& [api_name, field] : switches) {
        const auto found = stored.find(api_name);
        // A missing switch refuses the whole record, so the false that a field starts with is not
        // mistaken for a stored value.
        if (found == stored.end() || !found->is_boolean()) return std::nullopt;
        out.*field = found->get<bool>();
    }
    return out;
}

}  // namespace quoravin::models::s3control
