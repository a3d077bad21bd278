/*
 * Takes over the JSON, then reads its expiry; each early return leaves `expires` empty, so live()
 * is false.
 */
#include "models/iam/session_entry.hpp"

namespace quoravin::models::iam {

SessionEntry::SessionEntry(nlohmann::json entry) : stored(std::move(entry)) {
    if (!stored.is_object()) return;
    const auto found = stored.find("expires");
    if (found == stored.end() || !found->is_string()) return;
    expires = date_time::parse_rfc3339(found->get_ref<const std::string&>());
}

}  // namespace quoravin::models::iam
