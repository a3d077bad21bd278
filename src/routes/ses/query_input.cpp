/*
 * Builds one JSON tree from the pairs of a form request and turns a JSON result into XML elements.
 * query_pairs gathers the pairs; query_input splits each name into segments, types the value by
 * the last of them and has insert place it. The slot counter lives in query_input and is passed to
 * each insert, so the list limit holds for the request as a whole. Malformed input throws
 * InvalidParameterValue.
 */
#include "routes/ses/query_input.hpp"

#include <array>

#include "models/decimal.hpp"
#include "models/error.hpp"
#include "models/query.hpp"

namespace quoravin::routes::ses {
namespace {

using nlohmann::json;

AwsError query_refusal(std::string message) {
    return AwsError("InvalidParameterValue", std::move(message), 400);
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto candidate : names) {
        if (name == candidate) return true;
    }
    return false;
}

// The JSON value of one pair, typed by the last key segment.
json typed(std::string_view last, const std::string& value) {
    if (one_of(last, {"Enabled", "DkimEnabled", "ForwardingEnabled", "IncludeOriginalHeaders"})) {
        if (value == "true") return true;
        if (value == "false") return false;
        throw query_refusal("Invalid boolean");
    }
    if (one_of(last, {"MaxItems", "PageSize", "MaxResults"})) {
        auto number = models::decimal::parse_unsigned(value);
        if (!number) throw query_refusal("Invalid integer");
        return *number;
    }
    return value;
}

// The returned views point into the name, which must outlive them. "Tags.member.1.Key" gives
// "Tags", "1", "Key"; dropping "member" makes "Tags.1.Key" name the same place, and dropped
// segments do not count towards the nesting limit.
std::vector<std::string_view> key_segments(std::string_view name) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        auto end = name.find('.', start);
        auto segment = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
        if (segment != "member") {
            if (segments.size() == max_key_segments)
                throw query_refusal("Query nesting limit exceeded");
            segments.push_back(segment);
        }
        if (end == std::string_view::npos) return segments;
        // After a trailing dot, start equals the length; substr accepts that and gives one last
        // empty segment.
        start = end + 1;
    }
}

bool entry_map(std::string_view name) {
    return one_of(name, {"VerificationAttributes", "DkimAttributes", "MailFromDomainAttributes",
                         "NotificationAttributes", "Policies"});
}

}  // namespace

void insert(json& tree, const std::vector<std::string_view>& segments, json value,
            std::size_t& slots) {
    json* at = &tree;
    for (auto segment : segments) {
        if (auto position = models::decimal::parse_unsigned(segment)) {
            if (*position < 1 || *position > max_list_position)
                throw query_refusal("Invalid list index");
            // A null is a place not decided yet, either new or list padding, so the first path
            // through it settles whether it becomes a list or an object.
            if (at->is_null()) *at = json::array();
            if (!at->is_array()) throw query_refusal("Conflicting query structure");
            auto size = static_cast<std::size_t>(*position);
            if (at->size() < size) {
                // The slots are counted before the list grows, so a refused request allocates none
                // of them. "A.1000" in an empty tree adds 1000; a later "A.3" adds none.
                slots += size - at->size();
                if (slots > max_list_slots) throw query_refusal("Invalid list index");
                while (at->size() < size) at->push_back(nullptr);
            }
            // The address is taken after the growth, because push_back may move the elements.
            at = &(*at)[size - 1];
        } else {
            if (at->is_null()) *at = json::object();
            if (!at->is_object()) throw query_refusal("Conflicting query structure");
            at = &(*at)[std::string(segment)];
        }
    }
    *at = std::move(value);
}

QueryInput query_input(const models::request::Pairs& pairs) {
    QueryInput out;
    std::size_t slots = 0;
    for (const auto& [name, value] : pairs) {
        if (name == "Action") {
            out.action = value;
        } else if (name != "Version") {
            auto segments = key_segments(name);
            // A name of "member" segments only would replace the whole input.
            if (segments.empty()) throw query_refusal("Conflicting query structure");
            insert(out.input, segments, typed(segments.back(), value), slots);
        }
    }
    return out;
}

models::request::Pairs query_pairs(const AwsRequest& request) {
    // Body pairs follow the query string's, so for a repeated name the body's value is the one
    // that stays.
    auto pairs = request.query;
    for (auto& pair : models::query::decode_form(request.body.view())) {
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

XmlNode node(std::string name, const json& value) {
    if (value.is_null()) return XmlNode(std::move(name));
    if (value.is_string()) return XmlNode::leaf(std::move(name), value.get<std::string>());
    if (value.is_boolean() || value.is_number())
        return XmlNode::leaf(std::move(name), value.dump());
    // The name is copied here, not moved, because entry_map still reads it below.
    XmlNode out(name);
    if (value.is_array()) {
        for (const auto& item : value) out.add_child(node("member", item));
    } else if (entry_map(name)) {
        for (const auto& [key, item] : value.items()) {
            // An item that is neither text nor object leaves the value element empty.
            XmlNode content("value");
            if (item.is_string()) {
                content = XmlNode::leaf("value", item.get<std::string>());
            } else if (item.is_object()) {
                for (const auto& [member, inner] : item.items()) {
                    content.add_child(node(member, inner));
                }
            }
            out.add_child(XmlNode("entry").text("key", key).child(std::move(content)));
        }
    } else {
        for (const auto& [member, item] : value.items()) out.add_child(node(member, item));
    }
    return out;
}

}  // namespace quoravin::routes::ses
