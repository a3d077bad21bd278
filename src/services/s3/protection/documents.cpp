/*
 * Checks and reads the Object Lock documents by narrowing: children first limits which elements
 * may stand at a level and refuses repeats, then text picks values by local name, and the values
 * are checked last. Because unknown and repeated names are already gone, a plain count of the
 * children tells whether a level is complete. Every refusal made here is the one error from
 * invalid().
 */
#include "services/s3/protection/documents.hpp"

#include <algorithm>
#include <limits>

#include "models/xml_reader.hpp"
#include "services/s3/xml_children.hpp"

namespace quoravin::services::s3::protection {

namespace {

// Text, comments and other non-element nodes do not count, so this tells a plain value from one
// with nested markup.
bool has_child_element(const pugi::xml_node& element) {
    for (const auto& child : element.children()) {
        if (child.type() == pugi::node_element) return true;
    }
    return false;
}

// A missing mode compares unequal to both names and is refused with the unknown ones; case
// matters.
bool lock_mode(std::optional<std::string_view> mode) {
    return mode == "GOVERNANCE" || mode == "COMPLIANCE";
}

}  // namespace

models::error::AwsError invalid() {
    return models::error::AwsError("InvalidRequest",
                                   "Invalid Object Lock configuration or retention", 400);
}

std::vector<pugi::xml_node> children(const pugi::xml_node& element,
                                     std::initializer_list<std::string_view> allowed) {
    auto found = distinct_children(element, allowed);
    if (!found) throw invalid();
    return std::move(*found);
}

std::optional<std::string_view> text(const pugi::xml_node& element, std::string_view name) {
    for (const auto& child : element.children()) {
        // The first element with the name decides, even when it has no text; later ones are not
        // tried.
        if (child.type() == pugi::node_element && models::xml_reader::local_name(child) == name) {
            return models::xml_reader::text(child);
        }
    }
    return std::nullopt;
}

models::date_time::Instant parse_date(std::string_view text) {
    const auto parsed = models::date_time::parse_rfc3339(text);
    if (!parsed) throw invalid();
    return *parsed;
}

std::optional<std::uint32_t> unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Wider than the result, and tested after each digit, so the sum cannot wrap however long the
    // text is: 4294967295 passes and 4294967296 gives nothing. Leading zeros are accepted.
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void validate_configuration(const pugi::xml_document& document) {
    const auto root = document.document_element();
    const auto top = children(root, {"ObjectLockEnabled", "Rule"});
    for (const auto& child : top) {
        if (models::xml_reader::local_name(child) == "ObjectLockEnabled" &&
            has_child_element(child)) {
            throw invalid();
        }
    }
    // A missing or empty element yields no value, which also differs from "Enabled" and is
    // refused.
    if (text(root, "ObjectLockEnabled") != "Enabled") throw invalid();
    const auto rule = std::find_if(top.begin(), top.end(), [](const pugi::xml_node& child) {
        return models::xml_reader::local_name(child) == "Rule";
    });
    // The rule is optional: Object Lock may be enabled without a default retention.
    if (rule == top.end()) return;
    const auto defaults = children(*rule, {"DefaultRetention"});
    if (defaults.size() != 1) throw invalid();
    const auto parts = children(defaults[0], {"Mode", "Days", "Years"});
    // Two distinct names out of three leave Mode with Days, Mode with Years, or Days with Years;
    // the mode check below refuses the last pair.
    if (parts.size() != 2 || has_child_element(parts[0]) || has_child_element(parts[1])) {
        throw invalid();
    }
    if (!lock_mode(text(defaults[0], "Mode"))) throw invalid();
    const auto days = text(defaults[0], "Days");
    const auto years = text(defaults[0], "Years");
    // Equal means that neither has a value, as with an empty Days element, or that both do. Past
    // this line exactly one is set, which the choice of value below relies on.
    if (days.has_value() == years.has_value()) throw invalid();
    const auto value = unsigned_decimal(days ? *days : *years);
    // The limit follows the unit: 36500 days or 100 years pass, 36501 days or 101 years do not,
    // and zero is refused for both.
    const std::uint32_t most = days ? 36'500 : 100;
    if (!value || *value < 1 || *value > most) throw invalid();
}

std::optional<Retention> parse_retention(const pugi::xml_document& document) {
    const auto root = document.document_element();
    if (models::xml_reader::local_name(root) != "Retention") throw invalid();
    const auto parts = children(root, {"Mode", "RetainUntilDate"});
    // An empty Retention is a valid document that carries no retention, not an error; a
    // half-filled one is refused next.
    if (parts.empty()) return std::nullopt;
    if (parts.size() != 2 || has_child_element(parts[0]) || has_child_element(parts[1])) {
        throw invalid();
    }
    const auto mode = text(root, "Mode");
    if (!lock_mode(mode)) throw invalid();
    const auto date = text(root, "RetainUntilDate");
    // The element can be present yet empty, so the count above does not prove that there is a date
    // to dereference.
    if (!date) throw invalid();
    return Retention{std::string(*mode), parse_date(*date)};
}

bool parse_hold(const pugi::xml_document& document) {
    const auto root = document.document_element();
    if (models::xml_reader::local_name(root) != "LegalHold") throw invalid();
    const auto parts = children(root, {"Status"});
    if (parts.size() != 1 || has_child_element(parts[0])) throw invalid();
    const auto status = text(root, "Status");
    if (status == "ON") return true;
    if (status == "OFF") return false;
    throw invalid();
}

}  // namespace quoravin::services::s3::protection
