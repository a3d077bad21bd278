/*
 * Converts Storage Lens configurations and groups to their stored JSON objects and back. Reading
 * checks member by member and yields no record at the first failure, then gathers the unknown
 * members; writing starts from a copy of those and sets the typed fields on top.
 */
#include "models/s3control/lens_records.hpp"

#include "models/s3control/record_members.hpp"

namespace quoravin::models::s3control {

using nlohmann::json;
using namespace record_members;

json StorageLensConfigurationRecord::to_json() const {
    json out = others;
    out["Arn"] = arn;
    out["Region"] = region;
    out["config"] = configuration;
    out["Tags"] = tags;
    // While no export date is set the member is left out, so a round trip does not add one.
    if (last_export) out["last_export"] = *last_export;
    return out;
}

std::optional<StorageLensConfigurationRecord> StorageLensConfigurationRecord::from_json(
    const json& stored) {
    StorageLensConfigurationRecord out;
    if (!stored.is_object() || !text_into(stored, "Arn", out.arn) ||
        !text_into(stored, "Region", out.region) ||
        !value_into(stored, "config", out.configuration) || !list_into(stored, "Tags", out.tags) ||
        !optional_text_into(stored, "last_export", out.last_export)) {
        return std::nullopt;
    }
    // Qualified because the plain name would find the data member of this class.
    out.others = record_members::others(stored, members);
    return out;
}

json StorageLensGroupRecord::to_json() const {
    json out = others;
    out["Arn"] = arn;
    out["Region"] = region;
    out["group"] = group;
    out["Tags"] = tags;
    return out;
}

std::optional<StorageLensGroupRecord> StorageLensGroupRecord::from_json(const json& stored) {
    StorageLensGroupRecord out;
    if (!stored.is_object() || !text_into(stored, "Arn", out.arn) ||
        !text_into(stored, "Region", out.region) || !value_into(stored, "group", out.group) ||
        !list_into(stored, "Tags", out.tags)) {
        return std::nullopt;
    }
    out.others = record_members::others(stored, members);
    return out;
}

}  // namespace quoravin::models::s3control
