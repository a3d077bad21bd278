// The RestoreObject request document: the element names it may hold, where each may stand, how
// often, and the day count and tier it asks for. Checked in that order over the whole document,
// so an unknown element is reported before a misplaced one and that before a repeated one.
#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "models/xml_reader.hpp"
#include "routes/s3/objects.hpp"

namespace quoravin::routes::s3::objects {

namespace {

namespace xml_reader = models::xml_reader;

// The root's own name is listed so that a nested RestoreRequest passes the name check and is
// refused by its place, with 400 instead of 501.
constexpr std::array<std::string_view, 4> restore_fields{"RestoreRequest", "Days", "Tier",
                                                         "GlacierJobParameters"};

AwsError restore_malformed(const char* message) { return AwsError("MalformedXML", message, 400); }

// Counts direct child elements only; text and comments between them do not count.
std::size_t child_elements(const pugi::xml_node& element) {
    std::size_t count = 0;
    for (const auto& child : element.children()) {
        if (child.type() == pugi::node_element) ++count;
    }
    return count;
}

// Whether a field below the root stands where it may.
bool placed(const pugi::xml_node& element, const pugi::xml_node& root) {
    // Names are compared without their namespace prefix, so "s:Days" is read as "Days".
    const auto name = xml_reader::local_name(element);
    const auto parent = element.parent();
    // The text of Days is not looked at here; an empty one passes and is refused later by restore.
    if (name == "Days") return parent == root && child_elements(element) == 0;
    if (name == "Tier") {
        // The parent is matched by name alone. Its own place is checked when its turn comes, as
        // every field goes through this function.
        const bool under = parent == root || xml_reader::local_name(parent) ==
                                                 "GlacierJobParameters";
        return under && child_elements(element) == 0 && xml_reader::text(element).has_value();
    }
    // The single child must turn out to be a Tier, because the other names are refused under this
    // parent by their own check.
    if (name == "GlacierJobParameters") return parent == root && child_elements(element) == 1;
    return false;  // a second RestoreRequest
}

}  // namespace

std::uint32_t restore(const pugi::xml_node& days) {
    const AwsError invalid("InvalidArgument", "Invalid restore days", 400);
    auto text = xml_reader::text(days).value_or(std::string_view());
    // std::from_chars takes no plus sign, so one is dropped by hand. The next character must then
    // be a digit, which refuses "++7", "-1" and " 7".
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') throw invalid;
    std::uint32_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // The error code catches overflow, as in 4294967296, and the end pointer catches trailing
    // characters, as in "7x".
    if (error != std::errc() || end != text.data() + text.size()) throw invalid;
    return count;
}

RestoreRequest restore_request(std::string_view body) {
    const auto document = xml_reader::read(body);
    if (!document) throw restore_malformed("Invalid restore request");
    const auto root = document->document_element();
    if (xml_reader::local_name(root) != "RestoreRequest") {
        throw restore_malformed("Expected RestoreRequest");
    }
    std::vector<pugi::xml_node> fields;
    xml_reader::for_each_element(root, [&](const pugi::xml_node& element) {
        if (element != root) fields.push_back(element);
    });
    // Names, places and repeats each get a full pass of their own; merging the loops would report
    // whichever problem stands first in the document.
    for (const auto& field : fields) {
        const auto name = xml_reader::local_name(field);
        if (std::find(restore_fields.begin(), restore_fields.end(), name) == restore_fields.end()) {
            throw AwsError("NotImplemented", "Unsupported restore request field", 501);
        }
    }
    for (const auto& field : fields) {
        if (!placed(field, root)) throw restore_malformed("Invalid restore field structure");
    }
    pugi::xml_node days, tier, parameters;
    for (const auto& field : fields) {
        const auto name = xml_reader::local_name(field);
        // After the placement pass, a name other than Days or Tier can only be
        // GlacierJobParameters. A Tier at the root and a nested one share a slot, so having both
        // counts as a repeat.
        auto& slot = name == "Days" ? days : name == "Tier" ? tier : parameters;
        if (slot) throw restore_malformed("Invalid duplicate or missing restore fields");
        slot = field;
    }
    RestoreRequest request;
    // Without the element the default stays, so an absent Days and an explicit 0 give the same
    // result.
    if (days) request.days = restore(days);
    // The dereference relies on placed having refused a Tier without text.
    if (tier) request.tier = std::string(*xml_reader::text(tier));
    return request;
}

}  // namespace quoravin::routes::s3::objects
