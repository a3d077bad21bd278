/*
 * Filters an element's children down to elements, either taking all of them or refusing the whole
 * list at the first unknown or repeated name.
 */
#include "services/s3/xml_children.hpp"

#include <algorithm>
#include <set>

#include "models/xml_reader.hpp"

namespace quoravin::services::s3 {

std::vector<pugi::xml_node> child_elements(const pugi::xml_node& element) {
    std::vector<pugi::xml_node> children;
    for (const auto& child : element.children()) {
        if (child.type() == pugi::node_element) children.push_back(child);
    }
    return children;
}

std::optional<std::vector<pugi::xml_node>> distinct_children(
    const pugi::xml_node& element, std::initializer_list<std::string_view> allowed) {
    std::vector<pugi::xml_node> found;
    std::set<std::string_view> seen;
    for (const auto& child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        const auto name = models::xml_reader::local_name(child);
        // The known-name test comes first, so only allowed names reach the set. insert gives false
        // in second for a name already held, so A followed by A is refused at the second.
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end() ||
            !seen.insert(name).second) {
            return std::nullopt;
        }
        found.push_back(child);
    }
    return found;
}

}  // namespace quoravin::services::s3
