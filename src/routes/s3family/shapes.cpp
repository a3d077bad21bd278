/*
 * Converts request text and XML into JSON values typed by a service model, and renames JSON
 * members between model names and wire names. A reference is resolved through the model's shapes;
 * read_xml then branches on the shape's type and recurses through read_structure and read_map
 * until field converts the leaf text. The json_shape function walks an already parsed value in a
 * similar way, in either direction. Input that does not fit is reported by throwing the error that
 * invalid_request builds. Lookups return pointers, references and views into the model, so the
 * model must outlive them.
 */
#include "routes/s3family/shapes.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <pugixml.hpp>
#include <set>

namespace quoravin::routes::s3family {

namespace {

// Deeper XML than any model shape nests is refused before it can exhaust the stack.
constexpr int kMaxXmlDepth = 64;

bool digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts one optional sign and then digits only, so "+-5", " 5" and "" are refused.
std::int64_t integer(std::string_view text) {
    auto body = text;
    if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
    if (!digits(body)) throw invalid_request();
    // from_chars takes "-" but not "+"; the digits are already checked.
    auto start = text.starts_with('+') ? text.substr(1) : text;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(start.data(), start.data() + start.size(), value);
    // Catches overflow: 9223372036854775807 is accepted, one more is out of range and refused.
    if (error != std::errc() || end != start.data() + start.size()) throw invalid_request();
    return value;
}

// Optional sign, digits with an optional fraction (or a fraction alone), optional exponent.
bool decimal_syntax(std::string_view text) {
    std::size_t at = 0;
    // Consumes digits from `at` onwards and returns how many there were, which lets the checks
    // below tell an empty run from a present one.
    auto run = [&] {
        auto from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at - from;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    auto whole = run();
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = run();
    }
    // One side of the point is enough: "1." and ".5" pass, "." and "-" do not.
    if (whole == 0 && fraction == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (run() == 0) return false;
    }
    // Anything left over refuses the text, such as the "x10" of "0x10".
    return at == text.size();
}

// The syntax check comes first because strtod alone would also take "inf", "nan", hexadecimal and
// leading spaces, and would stop quietly at trailing text.
double floating(std::string_view text) {
    if (!decimal_syntax(text)) throw invalid_request();
    // strtod needs a terminated string, which a view does not promise.
    std::string copy(text);
    double value = std::strtod(copy.c_str(), nullptr);
    // "1e999" has valid syntax but overflows to infinity, so it is refused here.
    if (!std::isfinite(value)) throw invalid_request();
    return value;
}

// Drops a namespace prefix, so "s3:Tag" and "Tag" match the same member. The prefix is not checked
// against any namespace.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

nlohmann::json read_xml(const nlohmann::json& model, const nlohmann::json& reference,
                        const pugi::xml_node& element, int depth);

// Goes member by member through the model and gathers the matching children of each, so the order
// of elements in the document does not matter except within a flattened list. The result is keyed
// by model names, not wire names.
nlohmann::json read_structure(const nlohmann::json& model, const nlohmann::json& shape,
                              const pugi::xml_node& element, int depth) {
    nlohmann::json out = nlohmann::json::object();
    const auto& members = member_of(&shape, "members");
    std::set<std::string_view, std::less<>> declared;
    for (const auto& [name, reference] : members.items()) {
        auto wire = wire_name(reference, name);
        declared.insert(wire);
        std::vector<pugi::xml_node> children;
        for (auto child : element.children()) {
            if (child.type() == pugi::node_element && local_name(child) == wire) {
                children.push_back(child);
            }
        }
        // A member without an element is left out of the result. Whether it was required is not
        // checked here.
        if (children.empty()) continue;
        const auto* target = target_shape(model, reference);
        // A flattened list has no wrapper: two sibling Item elements are two entries of one array.
        // Without flattening, the single element is the value itself, so a repeat is a duplicate
        // and is refused below.
        if (flag(reference, "flattened") || (target != nullptr && flag(*target, "flattened"))) {
            const auto& item = member_of(target, "member");
            auto array = nlohmann::json::array();
            for (const auto& child : children) array.push_back(read_xml(model, item, child, depth));
            out[name] = std::move(array);
        } else {
            if (children.size() > 1) throw invalid_request();
            out[name] = read_xml(model, reference, children.front(), depth);
        }
    }
    // A second pass refuses elements that no member declares. Text and comments between elements
    // are ignored.
    for (auto child : element.children()) {
        if (child.type() == pugi::node_element && !declared.contains(local_name(child))) {
            throw invalid_request();
        }
    }
    return out;
}

// Each child element is one entry, whatever its name. Inside it the first key element and the
// first value element count.
nlohmann::json read_map(const nlohmann::json& model, const nlohmann::json& shape,
                        const pugi::xml_node& element, int depth) {
    const auto& key_reference = member_of(&shape, "key");
    const auto& value_reference = member_of(&shape, "value");
    auto key_name = wire_name(key_reference, "key");
    auto value_name = wire_name(value_reference, "value");
    nlohmann::json out = nlohmann::json::object();
    for (auto entry : element.children()) {
        if (entry.type() != pugi::node_element) continue;
        pugi::xml_node key_element;
        pugi::xml_node value_element;
        for (auto child : entry.children()) {
            if (child.type() != pugi::node_element) continue;
            if (!key_element && local_name(child) == key_name) key_element = child;
            if (!value_element && local_name(child) == value_name) value_element = child;
        }
        // An entry needs both parts and a key with text; an empty value element is allowed and
        // left to the value's type.
        if (!key_element || !value_element || key_element.text().empty()) {
            throw invalid_request();
        }
        std::string key = key_element.text().get();
        // A repeated key is refused, where assigning it would silently replace the earlier value.
        if (out.contains(key)) throw invalid_request();
        out[key] = read_xml(model, value_reference, value_element, depth);
    }
    return out;
}

nlohmann::json read_xml(const nlohmann::json& model, const nlohmann::json& reference,
                        const pugi::xml_node& element, int depth) {
    // Depth starts at 0 in xml_value and grows by one with each structure, map or list entered, so
    // a value at depth 64 is refused before it is read.
    if (depth >= kMaxXmlDepth) throw invalid_request();
    const auto* shape = target_shape(model, reference);
    auto type = target_type(model, reference);
    // A non-empty type means that the shape was found, so dereferencing it is sound here and on
    // the next line.
    if (type == "structure") return read_structure(model, *shape, element, depth + 1);
    if (type == "map") return read_map(model, *shape, element, depth + 1);
    if (type == "list") {
        const auto& item = member_of(shape, "member");
        auto array = nlohmann::json::array();
        for (auto child : element.children()) {
            if (child.type() == pugi::node_element) {
                array.push_back(read_xml(model, item, child, depth + 1));
            }
        }
        return array;
    }
    // Scalars end the recursion, as do references that resolve to no shape; the latter become
    // plain strings.
    return field(model, reference, element.text().get());
}

}  // namespace

// Missing keys and non-objects both give a shared null value, so lookups can be chained without
// checks and the returned reference stays valid.
const nlohmann::json& member_of(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json none;
    if (!object.is_object()) return none;
    auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// For a null pointer the result is the shared static null, not a reference to the temporary passed
// here.
const nlohmann::json& member_of(const nlohmann::json* object, std::string_view key) {
    return object == nullptr ? member_of(nlohmann::json(), key) : member_of(*object, key);
}

bool flag(const nlohmann::json& object, std::string_view key) {
    const auto& value = member_of(object, key);
    return value.is_boolean() && value.get<bool>();
}

AwsError invalid_request() { return AwsError("InvalidRequest", "Invalid S3 family request", 400); }

// Returns null at the first broken link: no reference object, no string "shape", no shapes table,
// or no object of that name. Callers treat that as an untyped value.
const nlohmann::json* target_shape(const nlohmann::json& model, const nlohmann::json& reference) {
    if (!reference.is_object()) return nullptr;
    auto name = reference.find("shape");
    if (name == reference.end() || !name->is_string()) return nullptr;
    auto shapes = model.find("shapes");
    if (shapes == model.end() || !shapes->is_object()) return nullptr;
    auto shape = shapes->find(name->get_ref<const std::string&>());
    return shape == shapes->end() || !shape->is_object() ? nullptr : &*shape;
}

std::string_view target_type(const nlohmann::json& model, const nlohmann::json& reference) {
    const auto* shape = target_shape(model, reference);
    if (shape == nullptr) return {};
    auto type = shape->find("type");
    return type == shape->end() || !type->is_string()
               ? std::string_view()
               : std::string_view(type->get_ref<const std::string&>());
}

// The model's locationName overrides the member's own name. The returned view points either into
// the model or at the fallback, so the fallback's text must stay alive as well.
std::string_view wire_name(const nlohmann::json& reference, std::string_view fallback) {
    if (!reference.is_object()) return fallback;
    auto name = reference.find("locationName");
    return name == reference.end() || !name->is_string()
               ? fallback
               : std::string_view(name->get_ref<const std::string&>());
}

std::string_view location(const nlohmann::json& reference) {
    if (!reference.is_object()) return {};
    auto found = reference.find("location");
    return found == reference.end() || !found->is_string()
               ? std::string_view()
               : std::string_view(found->get_ref<const std::string&>());
}

// Booleans are matched exactly, so "True" and "1" are refused. Types not named here, timestamps
// and blobs among them, stay text.
nlohmann::json field(const nlohmann::json& model, const nlohmann::json& reference,
                     std::string_view text) {
    auto type = target_type(model, reference);
    if (type == "boolean") {
        if (text == "true") return true;
        if (text == "false") return false;
        throw invalid_request();
    }
    // Both types are read as 64-bit values; no narrower range is applied to "integer".
    if (type == "integer" || type == "long") return integer(text);
    if (type == "float" || type == "double") return floating(text);
    return std::string(text);
}

// With `outgoing` true, model names become wire names; otherwise the reverse. Only names change: a
// value whose JSON kind does not fit its modelled type is returned as it came.
nlohmann::json json_shape(const nlohmann::json& model, const nlohmann::json& reference,
                          const nlohmann::json& value, bool outgoing) {
    const auto* shape = target_shape(model, reference);
    if (shape == nullptr) return value;
    // A document shape holds free-form JSON, so its keys must not be renamed.
    if (flag(*shape, "document")) return value;
    auto type = target_type(model, reference);
    if (type == "structure" && value.is_object()) {
        auto members = shape->find("members");
        if (members == shape->end() || !members->is_object()) throw invalid_request();
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, item] : value.items()) {
            const nlohmann::json* found = nullptr;
            std::string name;
            if (outgoing) {
                auto member = members->find(key);
                if (member != members->end()) {
                    found = &*member;
                    name = wire_name(*member, key);
                }
            } else {
                // Incoming keys are wire names while the members are keyed by model name, so they
                // have to be searched; the first match wins.
                for (const auto& [member_name, member] : members->items()) {
                    if (wire_name(member, member_name) == key) {
                        found = &member;
                        name = member_name;
                        break;
                    }
                }
            }
            // A key the model does not know keeps its name and value instead of being refused,
            // unlike an unknown XML element.
            if (found == nullptr) name = key;
            // Renaming can make two keys collide. If member "Name" has the wire name "name", an
            // incoming object holding both "Name" and "name" maps both to "Name" and is refused.
            if (out.contains(name)) throw invalid_request();
            out[name] = found == nullptr ? item : json_shape(model, *found, item, outgoing);
        }
        return out;
    }
    if (type == "list" && value.is_array()) {
        const auto& item = member_of(shape, "member");
        auto out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(json_shape(model, item, element, outgoing));
        return out;
    }
    if (type == "map" && value.is_object()) {
        const auto& item = member_of(shape, "value");
        nlohmann::json out = nlohmann::json::object();
        // Map keys are data, not member names, so they are copied unchanged and only the values
        // are converted.
        for (const auto& [key, element] : value.items()) {
            out[key] = json_shape(model, item, element, outgoing);
        }
        return out;
    }
    return value;
}

nlohmann::json xml_value(const nlohmann::json& model, const nlohmann::json& reference,
                         const pugi::xml_node& element) {
    return read_xml(model, reference, element, 0);
}

}  // namespace quoravin::routes::s3family
