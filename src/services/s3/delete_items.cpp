#include "services/s3/delete_items.hpp"

#include <algorithm>

#include "models/error.hpp"
#include "models/xml_reader.hpp"

namespace quoravin::services::s3::delete_items {

namespace {

AwsError malformed() { return AwsError("MalformedXML", "Malformed XML", 400); }

}  // namespace

std::optional<std::string> item_text(const pugi::xml_node& item, std::string_view name) {
    const auto found = models::xml_reader::find(item, name);
    if (!found) return std::nullopt;
    const auto text = models::xml_reader::text(found);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::vector<Item> items(const pugi::xml_document& document) {
    const auto root = document.document_element();
    if (models::xml_reader::local_name(root) != "Delete") throw malformed();
    std::vector<Item> found;
    models::xml_reader::for_each_element(root, [&](const pugi::xml_node& element) {
        if (models::xml_reader::local_name(element) != "Object") return;
        if (found.size() == max_items) throw malformed();
        auto key = item_text(element, "Key");
        if (!key) throw malformed();
        found.push_back({std::move(*key), item_text(element, "VersionId")});
    });
    return found;
}

bool denied(const std::vector<Item>& denied, const Item& item) {
    return std::find(denied.begin(), denied.end(), item) != denied.end();
}

}  // namespace quoravin::services::s3::delete_items
