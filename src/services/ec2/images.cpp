/*
 * Answers an image query in stages: check the requested IDs, test the owners, then narrow a copy
 * of the catalog by ID and by filter.
 */
#include "services/ec2/images.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "services/ec2/filters.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::images {

MachineImages::MachineImages(models::ec2::catalog::ImageCatalog catalog, std::string account)
    : catalog_(std::move(catalog)), account_(std::move(account)) {}

std::vector<MachineImage> MachineImages::describe(
    const models::ec2::catalog::Selection& selection,
    const std::vector<std::string>& owners) const {
    // Called only for its throw. It must come before the owner test, or an unknown ID asked for
    // with a foreign owner would give an empty list.
    for (const auto& id : selection.ids) catalog_.resolve(id);
    // Ownership is all or nothing: one matching owner admits the whole catalog.
    const bool owned = owners.empty() || std::any_of(owners.begin(), owners.end(), [&](const auto& o) {
                           return o == "self" || o == account_;
                       });
    if (!owned) return {};
    std::vector<MachineImage> candidates = catalog_.images();
    if (!selection.ids.empty()) {
        const std::set<std::string, std::less<>> wanted(selection.ids.begin(), selection.ids.end());
        // Erasing keeps the catalog's order and yields an image once even if its ID was requested
        // twice.
        std::erase_if(candidates, [&](const MachineImage& image) { return !wanted.contains(image.image_id); });
    }
    return filters::keep_matching(candidates, selection.filters);
}

}  // namespace quoravin::services::ec2::images
