/*
 * Turns JSON into XML in one recursive walk that appends to a single string: `node` starts it, and
 * `render` calls itself for array elements and object members, mapping each name through
 * `element_name`.
 */
#include "services/s3control/regional/configuration_xml.hpp"

#include "models/aws/xml.hpp"

namespace quoravin::services::s3control::regional::configuration_xml {

namespace {

using nlohmann::json;

std::string_view element_name(std::string_view name) {
    if (name == "Tags") return "Tag";
    if (name == "Rules") return "Rule";
    return name;
}

void render(std::string& out, std::string_view raw_name, const json& value) {
    const auto name = element_name(raw_name);
    // Arrays return before the element tags are written: "Rules": [1, 2] gives
    // <Rule>1</Rule><Rule>2</Rule>, and an empty one gives nothing, though an empty "TagSet" keeps
    // its wrapper.
    if (value.is_array()) {
        const bool tag_set = name == "TagSet";
        if (tag_set) out += "<TagSet>";
        for (const auto& element : value) render(out, tag_set ? "Tag" : name, element);
        if (tag_set) out += "</TagSet>";
        return;
    }
    out.append("<").append(name).append(">");
    if (value.is_object()) {
        // nlohmann's object keeps its keys in ascending byte order.
        for (const auto& [key, member] : value.items()) render(out, key, member);
    } else if (value.is_string()) {
        // Taken as raw text, since `dump` would add JSON quotes.
        models::aws::append_xml_content_escaped(out, value.get_ref<const std::string&>());
    } else {
        models::aws::append_xml_content_escaped(out, value.dump());
    }
    out.append("</").append(name).append(">");
}

}  // namespace

std::string node(std::string_view name, const json& value) {
    std::string out;
    render(out, name, value);
    return out;
}

}  // namespace quoravin::services::s3control::regional::configuration_xml
