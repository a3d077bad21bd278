#include "services/s3files/listing.hpp"

#include <optional>

#include "services/s3files/errors.hpp"
#include "services/s3files/input.hpp"

namespace quoravin::services::s3files {

std::vector<nlohmann::json> owned_records(
    const FilesState& state, const models::PersistentMap<std::string, JsonPtr>& records,
    const nlohmann::json& input, const std::string& region) {
    std::optional<nlohmann::json> filter;
    if (const auto* fs = member_of(input, "fileSystemId"); fs && fs->is_string()) {
        filter = *fs;
    } else if (const auto* ap = member_of(input, "accessPointId"); ap && ap->is_string()) {
        if (const auto* point = state.points.find(ap->get<std::string>())) {
            const auto* owner = member_of(**point, "fileSystemId");
            if (owner && owner->is_string()) filter = *owner;
        }
    }
    if (filter) {
        const auto* fs = state.files.find(filter->get<std::string>());
        if (fs == nullptr) throw missing();
        check_region((*fs)->region, region);
    }
    std::vector<nlohmann::json> items;
    for (const auto& [id, record] : records) {
        const auto* owner = member_of(*record, "fileSystemId");
        if (owner == nullptr || !owner->is_string()) continue;
        if (filter && *owner != *filter) continue;
        const auto* fs = state.files.find(owner->get<std::string>());
        if (fs == nullptr || (*fs)->region != region) continue;
        items.push_back(*record);
    }
    return items;
}

}  // namespace quoravin::services::s3files
