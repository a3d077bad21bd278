/*
 * Looks up single access-point and mount-target records and builds the listings of both kinds. The
 * region of a listed record is judged through the file system that its "fileSystemId" names:
 * `owned_records` looks that up first for the filter, then for the records themselves.
 * `owned_page` collects the matching items under the store's lock and cuts the page from them
 * after the lock is released.
 */
#include "services/s3files/listing.hpp"

#include <optional>

#include "services/s3files/errors.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/input.hpp"
#include "services/s3files/pages.hpp"

namespace quoravin::services::s3files {

const nlohmann::json& stored_record(const Records& records, const std::string& id) {
    const auto* record = records.find(id);
    if (record == nullptr) throw missing();
    return **record;
}

nlohmann::json record_of(const Records& records, const std::string& id) {
    return models::s3files::shown_record(stored_record(records, id));
}

std::vector<nlohmann::json> owned_records(const FilesState& state, const Records& records,
                                          const OwnedListing& listing, const std::string& region) {
    std::optional<nlohmann::json> filter;
    if (listing.file_system_id) {
        filter = *listing.file_system_id;
    } else if (listing.access_point_id) {
        // An access point that is unknown, or whose record names no file system, leaves the filter
        // unset: the listing then covers the whole region instead of failing.
        if (const auto* point = state.points.find(*listing.access_point_id)) {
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
        // Without a filter no region has been checked yet, so a record of another region, or one
        // whose file system is gone, is left out silently; a filter naming such a file system has
        // already thrown above.
        if (fs == nullptr || (*fs)->region != region) continue;
        items.push_back(models::s3files::shown_record(*record));
    }
    return items;
}

nlohmann::json owned_page(const Call& call, const OwnedListing& listing,
                          Records FilesState::*records, std::string_view member) {
    std::vector<nlohmann::json> items;
    call.store.read([&](const FilesState& state) {
        items = owned_records(state, state.*records, listing, call.region);
        return nlohmann::json();
    });
    return page(listing.page, member, std::move(items), call.region, call.operation);
}

}  // namespace quoravin::services::s3files
