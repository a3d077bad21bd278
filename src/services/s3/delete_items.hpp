// The `Delete` document of an S3 multi-object delete: the objects it names, read the same way by
// the gateway's per-key authorization and by the delete itself, so both act on the same keys.
// Pure functions over a parsed document.
#pragma once

#include <cstddef>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

namespace quoravin::services::s3::delete_items {

// The most objects one request may name.
inline constexpr std::size_t max_items = 1000;

struct Item {
    std::string key;                        // exactly as written, untrimmed
    std::optional<std::string> version_id;  // none when absent or empty
    bool operator==(const Item&) const = default;
};

// Every element whose local name is `Object`, anywhere in the document, in document order: the
// first `Key` text of its subtree and the first `VersionId` text. All checked before any is
// used; throws "MalformedXML" "Malformed XML" (400) for a root other than `Delete`, an `Object`
// without a `Key` or whose `Key` has no text, and more than `max_items` objects.
std::vector<Item> items(const pugi::xml_document& document);

// The text of the first element named `name` in the subtree of `item`; none when there is none
// or it has no text.
std::optional<std::string> item_text(const pugi::xml_node& item, std::string_view name);

// Whether `denied` (the gateway's denied list) names `item`: the same key and either both
// versions absent or both present and equal.
bool denied(const std::vector<Item>& denied, const Item& item);

}  // namespace quoravin::services::s3::delete_items
